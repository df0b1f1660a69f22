// tapescan FILE: lists a voice file and plays it through the sound device.
#include "platform/sound/device_sink.h"
#include "tapescan/startup.h"

int main(int argc, char** argv) {
  TAPESCAN::PREPARE_PROCESS();
  TAPESCAN::MACHINE machine;
  machine.model = &platform::model_from_environment("tapescan");
  TAPESCAN::RUN(std::vector<std::string>(argv + 1, argv + argc), platform::make_device_sink("tapescan"), machine);
}
