// tapescan FILE: lists a voice file and plays it through the sound device.
#include "tapescan/startup.h"

int main(int argc, char** argv) {
  TAPESCAN::RUN(std::vector<std::string>(argv + 1, argv + argc), platform::make_device_sink("tapescan"), {});
}
