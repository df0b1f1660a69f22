// A scripted DOS over a virtual PC: it serves the machine's date and charges the time
// of every date and input-status request (a handle's or the console's) on the machine, as the program's DOS does.
#pragma once

#include "platform/dos/fake_dos.h"
#include "platform/pc/virtual_pc.h"

namespace platform::test {

struct MachineDos : FakeDos {
  explicit MachineDos(VirtualPc& machine) : pc(machine) {}
  DosDate get_date() override {
    FakeDos::get_date();
    pc.charge_dos_call();
    return pc.date();
  }
  DosReply input_status(uint16_t handle) override {
    pc.charge_dos_call();
    return FakeDos::input_status(handle);
  }
  uint8_t console_input_status() override {
    pc.charge_dos_call();
    return FakeDos::console_input_status();
  }
  VirtualPc& pc;
};

}  // namespace platform::test
