#include "comm/driver_table.h"

#include <new>

#include "platform/base/uart_registers.h"
#include "platform/dos/heap.h"
#include "platform/dos/runtime.h"
#include "platform/pc/machine.h"

namespace comm {

namespace {

detail::TableState& state = detail::tableState;

// What an operation does when no driver provides it.
void None() {
  AsyncError() = async_error::NoDriver;
}

}  // namespace

detail::TableState detail::tableState;

void NoErrorHook(void*, ErrorReport&) {}
bool NeverAbort() {
  return false;
}

namespace {

template <class Operation>
void Take(Operation& slot, Operation provided) {
  if (provided != nullptr) slot = provided;
}

// The do-nothing driver: what every slot holds before a driver is there.
constexpr DriverSlotTable NoDriverOperations{
    .OpenPortConfigured = [](PortRef&, std::uint8_t, std::int32_t, std::uint8_t, std::uint8_t,
                             std::uint8_t, std::uint16_t, std::uint16_t, std::uint16_t) { None(); },
    .OpenPort = [](PortRef&, std::uint8_t, std::uint16_t, std::uint16_t) { None(); },
    .ClosePort = [](PortRef&) { None(); },
    .SetLineParams = [](PortRef, std::int32_t, std::uint8_t, std::uint8_t,
                        std::uint8_t) { None(); },
    .GetLineParams = [](PortRef, std::int32_t&, std::uint8_t&, std::uint8_t&, std::uint8_t&,
                        bool) { None(); },
    .SetModemLines = [](PortRef, bool, bool) { None(); },
    .GetModemLines = [](PortRef, bool&, bool&) { None(); },
    .ReceiveChar = [](PortRef, std::uint8_t&) { None(); },
    .PeekChar = [](PortRef, std::uint8_t&, std::uint16_t) { None(); },
    .TransmitChar = [](PortRef, std::uint8_t) { None(); },
    .KickTransmitter = [](PortRef) { None(); },
    .CharAvailable =
        [](PortRef) {
          None();
          return false;
        },
    .TransmitReady =
        [](PortRef) {
          None();
          return false;
        },
    .SendBreak = [](PortRef) { None(); },
    .ActivatePort = [](PortRef, bool) { None(); },
    .DeactivatePort = [](PortRef, bool) { None(); },
    .SaveHardwareState = [](PortRef, SavedStateBytes&) { None(); },
    .RestoreHardwareState = [](PortRef, SavedStateBytes&) { None(); },
    .ReportPortError = [](PortRef, std::uint16_t code) { AsyncError() = code; },
    .ReadLineStatus = [](PortRef) -> std::uint8_t {
      None();
      return 0;
    },
    .ReadModemStatus = [](PortRef) -> std::uint8_t {
      None();
      return 0;
    },
    .SetHardwareFlow = [](PortRef, bool, std::uint16_t, std::uint16_t, std::uint16_t) { None(); },
    .HardwareFlowState = [](PortRef) -> std::uint8_t {
      None();
      return 0;
    },
    .SetSoftwareFlow = [](PortRef, bool, std::uint16_t, std::uint16_t, std::uint8_t) { None(); },
    .SoftwareFlowState = [](PortRef) -> std::uint8_t {
      None();
      return 0;
    },
    .SetFlowChars = [](PortRef, std::uint8_t, std::uint8_t, bool) { None(); },
    .BufferStatus = [](PortRef, std::uint16_t&, std::uint16_t&, std::uint16_t&,
                       std::uint16_t&) { None(); },
    .FlushBuffers = [](PortRef, bool, bool) { None(); },
    .SetPortResources = [](std::uint8_t, std::uint16_t, std::uint8_t, std::uint8_t) { None(); },
};

}  // namespace

void InstallDriver(const DriverSlotTable& operations) {
  DriverSlotTable& t = state.Slots;
  const DriverSlotTable& o = operations;
  Take(t.OpenPortConfigured, o.OpenPortConfigured);
  Take(t.OpenPort, o.OpenPort);
  Take(t.ClosePort, o.ClosePort);
  Take(t.SetLineParams, o.SetLineParams);
  Take(t.GetLineParams, o.GetLineParams);
  Take(t.SetModemLines, o.SetModemLines);
  Take(t.GetModemLines, o.GetModemLines);
  Take(t.ReceiveChar, o.ReceiveChar);
  Take(t.PeekChar, o.PeekChar);
  Take(t.TransmitChar, o.TransmitChar);
  Take(t.KickTransmitter, o.KickTransmitter);
  Take(t.CharAvailable, o.CharAvailable);
  Take(t.TransmitReady, o.TransmitReady);
  Take(t.SendBreak, o.SendBreak);
  Take(t.ActivatePort, o.ActivatePort);
  Take(t.DeactivatePort, o.DeactivatePort);
  Take(t.SaveHardwareState, o.SaveHardwareState);
  Take(t.RestoreHardwareState, o.RestoreHardwareState);
  Take(t.ReportPortError, o.ReportPortError);
  Take(t.ReadLineStatus, o.ReadLineStatus);
  Take(t.ReadModemStatus, o.ReadModemStatus);
  Take(t.SetHardwareFlow, o.SetHardwareFlow);
  Take(t.HardwareFlowState, o.HardwareFlowState);
  Take(t.SetSoftwareFlow, o.SetSoftwareFlow);
  Take(t.SoftwareFlowState, o.SoftwareFlowState);
  Take(t.SetFlowChars, o.SetFlowChars);
  Take(t.BufferStatus, o.BufferStatus);
  Take(t.FlushBuffers, o.FlushBuffers);
  Take(t.SetPortResources, o.SetPortResources);
}

void InstallNoDriver() {
  InstallDriver(NoDriverOperations);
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

// ModemStatus is shared with the UART's handler, which ORs new change bits
// into it: the read and the masking each run with interrupts off, in two
// short windows, so the handler is never kept waiting for the caller. A
// change the handler stores between the two is masked with the rest.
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

// DCD is bit 7 of the modem status: the modem holds it while it has a
// carrier from the caller's modem.
bool CarrierDetected(PortRef port) {
  return (TakeModemStatus(port, 0xFF) & platform::msr::Dcd) != 0;
}

// TEMT, not THRE: THRE only says the chip can take another byte, TEMT that
// the shift register has sent the last bit too.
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

// The UART's handler empties the ring behind this loop; the loop itself
// spins without giving up the processor, asking the tick count (an idle
// point of the machine) and the port's abort check each time round.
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

// The slave bit is the driver's: ActivatePort sets it from the IRQ, and the
// handler sends the slave controller its end of interrupt by it. A caller
// that could flip it would leave one controller's level in service.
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

// The record comes from the program's heap under the layer's policy: a
// shortage gives null, and the open fails with 8 instead of ending the run.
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

// The previous exit step is put back first: a close that halts then goes
// on down the chain instead of coming back here.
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
