// The door's kit started as a local run starts it, inside RunProgram, for a
// fuzz target that sends text through the output pipeline: no carrier to
// watch, ANSI on, an 80x25 screen, and a bell that never counts time. Any
// sleep is a finding: no input may make the door wait.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "console/ansi_emulator.h"
#include "door/flags.h"
#include "door/kit.h"
#include "platform/dos/runtime.h"
#include "platform/screen/text_screen.h"

inline void StartLocalDoorForFuzzing() {
  platform::SetSleepHook([](std::uint32_t) { std::abort(); });
  console::SetBellClock([] { return std::uint64_t{0}; });
  platform::ResetScreen(25);
  console::StartConsole();
  console::StartEmulator();
  door::StartDoorKit();
  door::Flags().CarrierWatch = 0;
  door::Flags().AnsiEnabled = 1;
}
