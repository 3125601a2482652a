// Opening and closing a UART port: the chip found and its state saved, the
// port's interrupt vector pointed at an entry point and its level unmasked
// at the 8259, and all of it handed back at close.
#include "comm/uart_detect.h"
#include "comm/uart_driver.h"
#include "comm/uart_ops.h"

namespace comm::uart {

namespace {

// The smallest and largest rings a port may have.
constexpr std::uint16_t MinimumRing = 10;
constexpr std::uint16_t MaximumRing = 65521;

void ReleaseRings(PortRef p) {
  void* in = p->InStart;
  void* out = p->OutStart;
  ReleaseAndClear(in, p->InSize);
  ReleaseAndClear(out, p->OutSize);
  p->InStart = p->OutStart = nullptr;
}

// An IRQ's bit in its controller's mask register: IRQ 0-7 on the master,
// 8-15 on the slave.
struct MaskLine {
  std::uint16_t port;
  std::uint8_t bit;
};

MaskLine MaskFor(std::uint8_t irq) {
  if (irq < 8) return {pic_port::MasterMask, static_cast<std::uint8_t>(1u << irq)};
  return {pic_port::SlaveMask, static_cast<std::uint8_t>(1u << (irq - 8))};
}

// The lowest OpenPortTable entry among the UART's whose entry point is free
// too, or 0.
std::uint8_t FreeUartEntry() {
  std::uint8_t slot = 0;
  for (std::uint8_t i = FirstUartEntry; i <= LastUartEntry && slot == 0; ++i) {
    if (OpenPortTable()[i] == nullptr && !UartDriver().HandlerInUse[i]) slot = i;
  }
  return slot;
}

// The record as every UART port starts: no flow control, nothing held,
// empty rings, the do-nothing hook.
void FillRecord(PortRef p, std::uint16_t inSize, std::uint16_t outSize) {
  p->SoftFlowMode = 0;
  p->XoffReceived = p->XoffSent = false;
  p->HwReceiveMask = p->HwSendMask = 0;
  p->HwReceiveHeld = false;
  p->HoldReason = hold::None;
  p->XonChar = DefaultXon;
  p->XoffChar = DefaultXoff;
  p->InCount = p->OutCount = p->InOverflows = 0;
  p->InHead = p->InTail = p->InStart;
  p->InEnd = p->InStart + inSize;
  p->OutHead = p->OutTail = p->OutStart;
  p->OutEnd = p->OutStart + outSize;
  p->Options = option::UartAtOpen;
  p->TransmitterIdle = true;
  p->Buffered = true;
  p->TxInterruptOn = false;
  p->CloseProc = ClosePort;
  p->ErrorHook = NoErrorHook;
  p->ErrorHookData = nullptr;
  p->AbortCheck = NeverAbort;
  p->ReduceErrorCodes = false;
}

}  // namespace

// ---- interrupts on and off -----------------------------------------------------------

// All with interrupts off: until the chip, the vector and the mask agree,
// an interrupt from this chip would find a handler without its port, or a
// port whose chip still holds causes from before.
void ActivatePort(PortRef p, bool installHandler) {
  platform::InterruptsOff off;
  // IER off first, so the causes from before are dropped as the enabled
  // ones come on; then each cause's register read clears what is waiting.
  p->IerValue = IerNoTransmit;
  Out(p, reg::Ier, 0x00);
  Out(p, reg::Ier, IerNoTransmit);
  TakeFreshStatus(p);
  p->Irq = EffectiveIrq(UartChip().ComIrqTable[p->PortIndex]);
  const MaskLine mask = MaskFor(p->Irq);
  // The handler sends the slave its end of interrupt by this bit.
  if (p->Irq < 8) {
    p->Options = static_cast<std::uint16_t>(p->Options & ~option::SlaveIrq);
  } else {
    p->Options = static_cast<std::uint16_t>(p->Options | option::SlaveIrq);
  }
  // The vector before the mask: the first interrupt must find the handler.
  if (installHandler) platform::SetIntVec(p->IntVector, UartDriver().EntryPoints[p->HandlerIndex]);
  // Read, clear the bit, write: the other levels' bits belong to other
  // devices and stay as they are.
  platform::PortOut(mask.port, static_cast<std::uint8_t>(platform::PortIn(mask.port) & ~mask.bit));
  // A slave level reaches the CPU only through the master's cascade input.
  if (p->Irq >= 8) {
    platform::PortOut(
        pic_port::MasterMask,
        static_cast<std::uint8_t>(platform::PortIn(pic_port::MasterMask) & ~CascadeBit));
  }
  // OUT2 last: on the PC it connects the chip's interrupt output to the
  // IRQ line, so the line can move only once everything behind it is set.
  p->ModemControl = static_cast<std::uint8_t>(In(p, reg::Mcr) | mcr::Out2);
  Out(p, reg::Mcr, p->ModemControl);
  p->TransmitterIdle = true;
  p->TxInterruptOn = false;
}

// The reverse order of ActivatePort: the chip is cut off the IRQ line
// (OUT2) and its causes disabled before the level is masked, so nothing is
// left requesting at the 8259 when the vector goes back.
void DeactivatePort(PortRef p, bool restoreVector) {
  platform::InterruptsOff off;
  p->ModemControl = static_cast<std::uint8_t>(p->ModemControl & ~mcr::Out2);
  Out(p, reg::Mcr, p->ModemControl);
  Out(p, reg::Ier, 0x00);
  ReadPending(p);
  // Irq is never 2 here (it became 9 at open), so the cascade is never masked.
  const MaskLine mask = MaskFor(p->Irq);
  platform::PortOut(mask.port, static_cast<std::uint8_t>(platform::PortIn(mask.port) | mask.bit));
  if (restoreVector) platform::SetIntVec(p->IntVector, SavedVector(p->SavedState));
}

// ---- the chip's state -----------------------------------------------------------------

void SaveHardwareState(PortRef p, SavedStateBytes& state) {
  SaveUartState(p->BaseAddress, p->IntVector, state);
}

// The restored registers may have brought back causes (IER enables them
// again): the status registers are read fresh, and what was waiting
// dropped.
void RestoreHardwareState(PortRef p, SavedStateBytes& state) {
  RestoreUartState(p->BaseAddress, p->IntVector, state);
  TakeFreshStatus(p);
}

// The UART reduces a code whether or not a hook was called.
void ReportPortError(PortRef p, std::uint16_t code) {
  ReportThroughHook(p, code, false);
}

// ---- open and close -------------------------------------------------------------------

void OpenPort(PortRef& port, std::uint8_t n, std::uint16_t inSize, std::uint16_t outSize) {
  AsyncError() = 0;
  port = nullptr;
  if (!InRange(inSize, MinimumRing, MaximumRing) || !InRange(outSize, MinimumRing, MaximumRing)) {
    AsyncError() = async_error::BadBufferSize;
    return;
  }
  // There is no ninth COM port: no UART can answer for it.
  if (n >= ComPorts) {
    AsyncError() = async_error::NoUart;
    return;
  }
  PortRef p = AllocatePortRecord();
  if (p == nullptr) {
    AsyncError() = async_error::NoMemory;
    return;
  }
  void* in = nullptr;
  void* out = nullptr;
  AllocateOrNull(in, inSize);
  AllocateOrNull(out, outSize);
  p->InStart = static_cast<std::uint8_t*>(in);
  p->OutStart = static_cast<std::uint8_t*>(out);
  p->InSize = inSize;
  p->OutSize = outSize;
  auto fail = [&](std::uint16_t code) {
    ReleaseRings(p);
    ReleasePortRecord(p);
    AsyncError() = code;
  };
  if (in == nullptr || out == nullptr) return fail(async_error::NoMemory);
  ApplyCom34AddressMode(n);
  const UartChipState& tables = UartChip();
  p->BaseAddress = tables.ComBaseTable[n];
  p->IntVector = EffectiveVector(tables.ComVectorTable[n]);
  p->PortIndex = n;
  if (!(UartPresent(p->BaseAddress) && UartIerTest(p->BaseAddress)))
    return fail(async_error::NoUart);
  // Saved before the driver writes anything, so the close can put back the
  // chip and the vector exactly as the host left them.
  SaveUartState(p->BaseAddress, p->IntVector, p->SavedState);
  const std::uint8_t slot = FreeUartEntry();
  if (slot == 0) return fail(async_error::NoFreeEntry);
  UartDriver().HandlerInUse[slot] = true;
  p->TableSlot = slot;
  p->HandlerIndex = slot;
  OpenPortTable()[slot] = p;
  FillRecord(p, inSize, outSize);
  p->OldUart = DetectUartType(p->BaseAddress, false) == uart_type::Uart8250;
  // The record starts from the line as the host left it: its rate and
  // format from the chip, its modem lines from MCR.
  std::int32_t baud = 0;
  std::uint8_t parity = 0, dataBits = 0, stopBits = 0;
  GetLineParams(p, baud, parity, dataBits, stopBits, true);
  p->LineControl = 0;
  bool dtr = false, rts = false;
  GetModemLines(p, dtr, rts);
  p->Irq = EffectiveIrq(tables.ComIrqTable[n]);
  // Off first, whatever the host left enabled at the chip or the 8259, then
  // on with the port's own entry point in the vector.
  DeactivatePort(p, false);
  ActivatePort(p, true);
  AsyncError() = 0;
  port = p;
}

void ClosePort(PortRef& port) {
  AsyncError() = 0;
  if (port == nullptr) return;
  PortRef p = port;
  DeactivatePort(p, false);
  if (p->Options & option::RestoreState) {
    RestoreUartState(p->BaseAddress, p->IntVector, p->SavedState);
  } else {
    platform::SetIntVec(p->IntVector, SavedVector(p->SavedState));
    p->ModemControl = static_cast<std::uint8_t>(p->ModemControl & ~mcr::Out2);
    Out(p, reg::Mcr, p->ModemControl);
  }
  // MCR 0 drops DTR, which a modem takes as the order to hang up.
  if (p->Options & option::DropLinesAtClose) Out(p, reg::Mcr, 0x00);
  // Whoever takes the chip next finds no cause left over from this run.
  ReadPending(p);
  // Both numbers are taken before the record goes.
  const std::uint8_t slot = p->TableSlot;
  const std::uint8_t handler = p->HandlerIndex;
  ReleaseRings(p);
  if (handler >= FirstUartEntry && handler <= LastUartEntry)
    UartDriver().HandlerInUse[handler] = false;
  ReleasePortRecord(p);
  port = nullptr;
  if (slot >= 1 && slot <= OpenPortEntries) OpenPortTable()[slot] = nullptr;
}

void OpenPortConfigured(PortRef& port, std::uint8_t n, std::int32_t baud, std::uint8_t parity,
                        std::uint8_t dataBits, std::uint8_t stopBits, std::uint16_t inSize,
                        std::uint16_t outSize, std::uint16_t options) {
  OpenPort(port, n, inSize, outSize);
  if (port == nullptr) return;
  PortRef p = port;
  SetLineParams(p, baud, parity, dataBits, stopBits);
  if (AsyncError() != 0) {
    // A line the driver cannot set: the port is given up again, its vector
    // put back, and the caller gets the line's failure.
    const std::uint16_t failure = AsyncError();
    DeactivatePort(p, true);
    const std::uint8_t slot = p->TableSlot;
    const std::uint8_t handler = p->HandlerIndex;
    OpenPortTable()[slot] = nullptr;
    UartDriver().HandlerInUse[handler] = false;
    ReleaseRings(p);
    ReleasePortRecord(p);
    port = nullptr;
    AsyncError() = failure;
    return;
  }
  p->Options = static_cast<std::uint16_t>(options | (p->Options & option::SlaveIrq));
  const bool on = (p->Options & option::RaiseLinesAtOpen) != 0;
  if (on) p->ModemControl |= mcr::Dtr | mcr::Rts;
  SetModemLines(p, on, on);
}

}  // namespace comm::uart
