// The door flags and values: one global set, reset by the kit's module
// start-up (kit.h). A flag is a byte: 0 is false, any other value true, and
// a flag copied from a file byte keeps that byte.
#pragma once

#include <cstdint>

#include "comm/port.h"
#include "platform/dos/counted_string.h"
#include "platform/dos/runtime.h"

namespace door {

struct DoorFlags {
  std::uint8_t NodeNumber = 0;
  std::uint8_t FirstSwitchIndex = 1;
  std::uint8_t MacrosEnabled = 1;
  std::uint8_t PipeCodesEnabled = 1;
  std::uint8_t AtCodesEnabled = 1;
  platform::CountedString<79> BbsDirectory;
  std::uint8_t DoorInfoLoaded = 0;
  std::uint8_t NodeConfigLoaded = 0;
  std::uint8_t TimeTracking = 1;
  std::uint8_t AnsiEnabled = 0;
  std::uint8_t LocalMode = 1;
  std::uint8_t CarrierWatch = 1;
  std::uint8_t QuietMode = 0;
  std::uint8_t ReportRuntimeErrors = 1;
  std::uint8_t DirectWrites = 1;
  std::uint16_t ReceiveRingSize = 5000;
  std::uint16_t TransmitRingSize = 5000;
  std::uint8_t SavedTextAttr = 0;
  std::uint8_t SavedVideoMode = 0;
  std::int16_t TimeLeftAtStart = 0;
  std::uint16_t StartHour = 0;
  std::uint16_t StartMinute = 0;
  platform::ExitStep SavedExitStep = nullptr;
  // The caller's port: null until the port opening succeeds.
  comm::PortRef DoorPort = nullptr;
};

DoorFlags& Flags();
// Every flag back to its initial value (part of the kit's module start-up).
void ResetFlags();

}  // namespace door
