// A fuzz target's text sent through the output pipeline of a local run, as
// the door starts one inside RunProgram: no carrier to watch, ANSI on, an
// 80x25 screen, and a bell that never counts time. Any sleep is a finding
// (no input may make the door wait), and so is a cursor off the screen.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "console/ansi_emulator.h"
#include "door/flags.h"
#include "door/kit.h"
#include "platform/dos/runtime.h"
#include "platform/screen/text_screen.h"

template <typename Send>
void RunLocalDoorForFuzzing(const Send& send) {
  platform::RunProgram({"kelvarin"}, [&] {
    platform::SetSleepHook([](std::uint32_t) { std::abort(); });
    console::SetBellClock([] { return std::uint64_t{0}; });
    platform::ResetScreen(25);
    console::StartConsole();
    console::StartEmulator();
    door::StartDoorKit();
    door::Flags().CarrierWatch = 0;
    door::Flags().AnsiEnabled = 1;
    send();
    const platform::TextScreen& screen = platform::Screen();
    if (screen.WhereX() < 1 || screen.WhereX() > screen.Columns() || screen.WhereY() < 1 ||
        screen.WhereY() > screen.Rows()) {
      std::abort();
    }
    console::SilenceBell();
    platform::SetSleepHook(nullptr);
  });
}
