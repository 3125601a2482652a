#include "comm/driver_table.h"

#include <new>

#include "platform/base/uart_registers.h"
#include "platform/dos/heap.h"
#include "platform/dos/runtime.h"
#include "platform/pc/machine.h"

namespace comm {

namespace {

detail::TableState& state = detail::tableState;

void None() {
  AsyncError() = async_error::NoDriver;
}

}  // namespace

detail::TableState detail::tableState;

void NoErrorHook(void*, ErrorReport&) {}
bool NeverAbort() {
  return false;
}

void InstallNoDriver() {
  DriverSlotTable& t = state.Slots;
  t.OpenPortConfigured = [](PortRef&, std::uint8_t, std::int32_t, std::uint8_t, std::uint8_t,
                            std::uint8_t, std::uint16_t, std::uint16_t, std::uint16_t) { None(); };
  t.OpenPort = [](PortRef&, std::uint8_t, std::uint16_t, std::uint16_t) { None(); };
  t.ClosePort = [](PortRef&) { None(); };
  t.SetLineParams = [](PortRef, std::int32_t, std::uint8_t, std::uint8_t, std::uint8_t) { None(); };
  t.GetLineParams = [](PortRef, std::int32_t&, std::uint8_t&, std::uint8_t&, std::uint8_t&, bool) {
    None();
  };
  t.SetModemLines = [](PortRef, bool, bool) { None(); };
  t.GetModemLines = [](PortRef, bool&, bool&) { None(); };
  t.ReceiveChar = [](PortRef, std::uint8_t&) { None(); };
  t.PeekChar = [](PortRef, std::uint8_t&, std::uint16_t) { None(); };
  t.TransmitChar = [](PortRef, std::uint8_t) { None(); };
  t.KickTransmitter = [](PortRef) { None(); };
  t.CharAvailable = [](PortRef) {
    None();
    return false;
  };
  t.TransmitReady = [](PortRef) {
    None();
    return false;
  };
  t.SendBreak = [](PortRef) { None(); };
  t.ActivatePort = [](PortRef, bool) { None(); };
  t.DeactivatePort = [](PortRef, bool) { None(); };
  t.SaveHardwareState = [](PortRef, SavedStateBytes&) { None(); };
  t.RestoreHardwareState = [](PortRef, SavedStateBytes&) { None(); };
  t.ReportPortError = [](PortRef, std::uint16_t code) { AsyncError() = code; };
  t.ReadLineStatus = [](PortRef) -> std::uint8_t {
    None();
    return 0;
  };
  t.ReadModemStatus = [](PortRef) -> std::uint8_t {
    None();
    return 0;
  };
  t.SetHardwareFlow = [](PortRef, bool, std::uint16_t, std::uint16_t, std::uint16_t) { None(); };
  t.HardwareFlowState = [](PortRef) -> std::uint8_t {
    None();
    return 0;
  };
  t.SetSoftwareFlow = [](PortRef, bool, std::uint16_t, std::uint16_t, std::uint8_t) { None(); };
  t.SoftwareFlowState = [](PortRef) -> std::uint8_t {
    None();
    return 0;
  };
  t.SetFlowChars = [](PortRef, std::uint8_t, std::uint8_t, bool) { None(); };
  t.BufferStatus = [](PortRef, std::uint16_t&, std::uint16_t&, std::uint16_t&, std::uint16_t&) {
    None();
  };
  t.FlushBuffers = [](PortRef, bool, bool) { None(); };
  t.SetPortResources = [](std::uint8_t, std::uint16_t, std::uint8_t, std::uint8_t) { None(); };
}

void ReportThroughHook(PortRef port, std::uint16_t code, bool reduceOnlyAfterHook) {
  AsyncError() = code;
  bool hooked = false;
  if (port != nullptr && port->ErrorHook != nullptr && port->ErrorHook != NoErrorHook) {
    ErrorReport report{code, port};
    port->ErrorHook(port->ErrorHookData, report);
    hooked = true;
  }
  if (port != nullptr && port->ReduceErrorCodes && (hooked || !reduceOnlyAfterHook)) {
    AsyncError() = static_cast<std::uint16_t>(AsyncError() % async_error::ReportedOffset);
  }
}

// ---- generic operations -----------------------------------------------------------

std::uint8_t TakeModemStatus(PortRef port, std::uint8_t keepMask) {
  std::uint8_t result = 0;
  {
    platform::InterruptsOff off;
    port->ModemStatus = state.Slots.ReadModemStatus(port);
    result = port->ModemStatus;
  }
  {
    platform::InterruptsOff off;
    port->ModemStatus = static_cast<std::uint8_t>(port->ModemStatus & keepMask);
  }
  return result;
}

bool CarrierDetected(PortRef port) {
  return (TakeModemStatus(port, 0xFF) & platform::msr::Dcd) != 0;
}

bool TransmitterEmpty(PortRef port) {
  port->LineStatus = state.Slots.ReadLineStatus(port);
  return (port->LineStatus & platform::lsr::Temt) != 0;
}

bool WaitExpired(PortRef port, const TickTimer& timer) {
  if (TimerExpired(timer)) {
    AsyncError() = async_error::TimedOut;
    return true;
  }
  if (port->AbortCheck != nullptr && port->AbortCheck()) {
    AsyncError() = async_error::Aborted;
    return true;
  }
  return false;
}

void DrainOutput(PortRef port, std::uint16_t ticks) {
  AsyncError() = 0;
  TickTimer timer;
  StartTimer(timer, ticks);
  while (AsyncError() == 0 && port->OutCount != 0 && !WaitExpired(port, timer)) {
  }
  const std::uint16_t reason =
      static_cast<std::uint16_t>(AsyncError() % async_error::ReportedOffset);
  if (reason == async_error::TimedOut || reason == async_error::Aborted) {
    state.Slots.ReportPortError(port, async_error::Reported(reason));
  }
}

void FlushInput(PortRef port) {
  state.Slots.FlushBuffers(port, true, false);
}

void EnableHardwareFlow(PortRef port, std::uint16_t stopAt, std::uint16_t resumeAt,
                        std::uint16_t options) {
  state.Slots.SetHardwareFlow(port, true, stopAt, resumeAt, options);
}

void SetDtr(PortRef port, bool on) {
  state.Slots.SetModemLines(port, on, (port->ModemControl & platform::mcr::Rts) != 0);
}

void SetRts(PortRef port, bool on) {
  state.Slots.SetModemLines(port, (port->ModemControl & platform::mcr::Dtr) != 0, on);
}

void SetPortOptions(PortRef port, std::uint16_t bits) {
  port->Options = static_cast<std::uint16_t>(port->Options | (bits & ~option::Protected));
}

void ClearPortOptions(PortRef port, std::uint16_t bits) {
  port->Options = static_cast<std::uint16_t>(port->Options & ~(bits & ~option::Protected));
}

bool PortOptionsSet(PortRef port, std::uint16_t bits) {
  return (port->Options & bits) == bits;
}

// ---- layer routines ------------------------------------------------------------------

bool AllocateOrNull(void*& pointer, std::uint16_t size) {
  pointer = platform::HeapAllocate(size);
  return pointer != nullptr;
}

void ReleaseAndClear(void*& pointer, std::uint16_t size) {
  if (pointer != nullptr) platform::HeapRelease(pointer, size);
  pointer = nullptr;
}

PortRef AllocatePortRecord() {
  void* block = nullptr;
  if (!AllocateOrNull(block, sizeof(PortRecord))) return nullptr;
  return new (block) PortRecord{};
}

void ReleasePortRecord(PortRef& port) {
  port->~PortRecord();
  void* block = port;
  ReleaseAndClear(block, sizeof(PortRecord));
  port = nullptr;
}

bool InRange(std::uint16_t value, std::uint16_t low, std::uint16_t high) {
  return low <= value && value <= high;
}

void CloseAllPorts() {
  platform::SetExitProc(state.SavedExitStep);
  for (int i = 1; i <= OpenPortEntries; ++i) {
    PortRef& entry = state.OpenPorts[i];
    if (entry != nullptr && entry->CloseProc != nullptr) entry->CloseProc(entry);
  }
}

void StartLayerRoutines() {
  platform::SetHeapFailureYieldsNull(true);
}

void StartDriverTable() {
  state = detail::TableState{};
  detail::errorState = detail::ErrorState{};
  InstallNoDriver();
  state.SavedExitStep = platform::ExitProc();
  platform::SetExitProc(CloseAllPorts);
}

}  // namespace comm
