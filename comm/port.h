// The port object of the serial layer, the operations a driver provides for
// it, and the layer's error variable.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace comm {

struct PortRecord;
using PortRef = PortRecord*;

// The chip's registers and the port's interrupt vector as the UART driver
// found them at open, so that its close can hand the port back to the host
// as the host left it.
using SavedStateBytes = std::array<std::uint8_t, 12>;
// The positions in SavedStateBytes; bytes 0 and 7 are never written.
namespace saved_state {
constexpr std::size_t Ier = 1;
constexpr std::size_t Mcr = 2;
constexpr std::size_t Lcr = 3;
constexpr std::size_t DivisorLow = 4;   // DLL
constexpr std::size_t DivisorHigh = 5;  // DLM
// Kept for a 16550A only: bits 7-6 tell whether its FIFO was on.
constexpr std::size_t Iir = 6;
// The vector as the vector table holds it: the offset word, then the
// segment word, each low byte first.
constexpr std::size_t VectorOffset = 8;
constexpr std::size_t VectorSegment = 10;
}  // namespace saved_state

struct ErrorReport {
  std::uint16_t Code = 0;
  PortRef Port = nullptr;
};

using CloseProcType = void (*)(PortRef& port);
using ErrorHookProc = void (*)(void* hookData, ErrorReport& report);
using AbortCheckFunc = bool (*)();

// Options bits.
namespace option {
constexpr std::uint16_t RestoreState = 0x0010;
constexpr std::uint16_t DropLinesAtClose = 0x0020;
constexpr std::uint16_t RaiseLinesAtOpen = 0x0040;
constexpr std::uint16_t SlaveIrq = 0x1000;  // driver-internal, never changed from outside
constexpr std::uint16_t FossilWaitTransmit = 0x2000;
constexpr std::uint16_t FossilOwnFreeCount = 0x4000;
constexpr std::uint16_t FossilCountCorrection = 0x8000;
constexpr std::uint16_t Protected = SlaveIrq;
// What each driver's open sets: the three close and open bits above, and
// bits 0001h, 0002h and 0004h, which act on nothing. A FOSSIL port also
// waits for room on every character and counts a one-byte-full transmit
// buffer as empty.
constexpr std::uint16_t UartAtOpen = 0x0077;
constexpr std::uint16_t FossilAtOpen = 0xA077;
}  // namespace option

// SetHardwareFlow's options. A receive-flow line is one this side drops
// (or raises, when asserted low) to stop the remote while the receive ring
// is filling; a watched line is one the remote drives to stop this side.
namespace hardware_flow {
constexpr std::uint16_t DtrHoldsRemote = 0x01;
constexpr std::uint16_t RtsHoldsRemote = 0x02;
constexpr std::uint16_t ReceiveLines = DtrHoldsRemote | RtsHoldsRemote;
constexpr std::uint16_t DsrGatesSending = 0x04;
constexpr std::uint16_t CtsGatesSending = 0x08;
constexpr std::uint16_t DtrAssertedLow = 0x10;
constexpr std::uint16_t RtsAssertedLow = 0x20;
constexpr std::uint16_t DsrLowToSend = 0x40;
constexpr std::uint16_t CtsLowToSend = 0x80;
}  // namespace hardware_flow

// SoftFlowMode, the options of SetSoftwareFlow.
namespace software_flow {
// XOFF to the remote as the receive ring fills, XON once it has drained.
constexpr std::uint8_t SendXoff = 0x01;
// An XOFF from the remote holds sending until its XON.
constexpr std::uint8_t ObeyXoff = 0x02;
}  // namespace software_flow

// HoldReason: why the UART's transmit ring is not being emptied.
namespace hold {
constexpr std::uint8_t None = 0;
constexpr std::uint8_t FlowLines = 1;  // a watched modem line says stop
constexpr std::uint8_t Xoff = 2;       // the port obeys XOFF (held only while XoffReceived)
}  // namespace hold

// The answers of HardwareFlowState and SoftwareFlowState. Sending is held
// by the remote (its lines, its XOFF); receiving is held by this side (its
// lines, the XOFF it sent).
namespace flow_state {
constexpr std::uint8_t Off = 0;
constexpr std::uint8_t On = 1;
constexpr std::uint8_t SendingHeld = 2;
constexpr std::uint8_t ReceivingHeld = 3;
constexpr std::uint8_t BothHeld = 4;
}  // namespace flow_state

// What ReceiveChar and PeekChar give when there is no character to give.
constexpr std::uint8_t NoCharacter = 0xFF;

// The flow characters every port starts with: DC1 and DC3.
constexpr std::uint8_t DefaultXon = 0x11;
constexpr std::uint8_t DefaultXoff = 0x13;

// One open port, made and released by the driver that opened it. The
// UART's interrupt handler writes the ring counts and heads it fills, the
// tails it empties and the status and flow fields; the door's side changes
// those only with interrupts off.
struct PortRecord {
  std::uint16_t BaseAddress = 0;  // UART: the chip's I/O base
  std::uint16_t Options = 0;
  // The rings' sizes and fill: Count is what lies between Tail and Head
  // (an empty ring and a full one both have Head at Tail).
  std::uint16_t InSize = 0;
  std::uint16_t InCount = 0;
  std::uint16_t OutSize = 0;
  std::uint16_t OutCount = 0;
  std::uint16_t InOverflows = 0;  // characters lost to a full receive ring, since the last report
  // Receive counts at which the remote is held (XOFF, receive-flow lines)
  // and below which it is let go again.
  std::uint16_t XoffAt = 0;
  std::uint16_t XonAt = 0;
  std::uint16_t HwStopAt = 0;
  std::uint16_t HwResumeAt = 0;
  std::int32_t Baud = 0;
  // Each ring: Start its first byte, Head where the next byte goes in,
  // Tail where the next comes out, End one past its last byte.
  std::uint8_t* InStart = nullptr;
  std::uint8_t* InHead = nullptr;
  std::uint8_t* InTail = nullptr;
  std::uint8_t* InEnd = nullptr;
  std::uint8_t* OutStart = nullptr;
  std::uint8_t* OutHead = nullptr;
  std::uint8_t* OutTail = nullptr;
  std::uint8_t* OutEnd = nullptr;
  std::uint8_t PortIndex = 0;  // 0 for COM1; for a FOSSIL port its DX
  std::uint8_t IntVector = 0;
  std::uint8_t Irq = 0;
  std::uint8_t IerValue = 0;
  std::uint8_t TableSlot = 0;     // the entry in OpenPortTable
  std::uint8_t HandlerIndex = 0;  // UART: the interrupt entry point serving it
  // The chip's registers as last read or written: the MSR's change bits are
  // kept until the door takes them, the LSR's errors until ReceiveChar
  // reports them.
  std::uint8_t ModemStatus = 0;
  std::uint8_t ModemControl = 0;
  std::uint8_t LineStatus = 0;
  std::uint8_t LineControl = 0;
  std::uint8_t SoftFlowMode = 0;
  bool XoffReceived = false;
  bool XoffSent = false;
  std::uint8_t XonChar = DefaultXon;
  std::uint8_t XoffChar = DefaultXoff;
  // UART: no transmit interrupt is coming, so the next character must be
  // put into THR by the door's side.
  bool TransmitterIdle = true;
  bool Buffered = true;  // characters go through the transmit ring (UART)
  bool TxInterruptOn = false;
  bool OldUart = false;  // an early 8250 (no scratch register)
  std::uint8_t Parity = 0;
  std::uint8_t DataBits = 8;
  std::uint8_t StopBits = 1;
  std::uint8_t LastReceived = 0;
  std::uint8_t HoldReason = 0;
  // Hardware flow: the MSR bits watched before sending and the level each
  // must show, the MCR bits toggled to hold the remote and their asserted
  // level.
  std::uint8_t HwSendLevel = 0;
  std::uint8_t HwSendMask = 0;
  std::uint8_t HwReceiveLevel = 0;
  std::uint8_t HwReceiveMask = 0;
  bool HwReceiveHeld = false;
  bool ReduceErrorCodes = false;
  CloseProcType CloseProc = nullptr;
  ErrorHookProc ErrorHook = nullptr;
  void* ErrorHookData = nullptr;
  AbortCheckFunc AbortCheck = nullptr;
  SavedStateBytes SavedState{};
};

// The hook and abort check every port has at open.
void NoErrorHook(void* hookData, ErrorReport& report);
bool NeverAbort();

// The codes AsyncError takes. A code that goes through ReportPortError is
// the base code plus ReportedOffset (12923 for a drain that timed out); a
// port asked to reduce its codes takes them back modulo ReportedOffset.
namespace async_error {
constexpr std::uint16_t ReportedOffset = 10000;
constexpr std::uint16_t NoMemory = 8;
constexpr std::uint16_t NoFreeEntry = 2900;  // the port table or the entry points are full
constexpr std::uint16_t LineOverrun = 2901;
constexpr std::uint16_t LineParity = 2902;
constexpr std::uint16_t LineFraming = 2903;
constexpr std::uint16_t RingFull = 2921;  // output ring or FOSSIL buffer full, or input overflowed
constexpr std::uint16_t NothingWaiting = 2922;
constexpr std::uint16_t TimedOut = 2923;
constexpr std::uint16_t Aborted = 2926;  // the port's AbortCheck said so
// A FOSSIL receive that answers with an error status is reported under the
// time-out's number.
constexpr std::uint16_t FossilReceiveError = TimedOut;
constexpr std::uint16_t NoFossil = 2950;
constexpr std::uint16_t FossilRefusedLine = 8900;
constexpr std::uint16_t BadBufferSize = 8901;
constexpr std::uint16_t NoFossilRate = 8903;
constexpr std::uint16_t FossilFlowNotOffered = 8904;  // anything but RTS/CTS together
constexpr std::uint16_t NoDriver = 8905;
constexpr std::uint16_t NoUart = 8906;
constexpr std::uint16_t FossilParityNotOffered = 8907;  // mark and space
constexpr std::uint16_t BadThresholds = 18901;
constexpr std::uint16_t BadBaud = 18903;
// A port, IRQ or vector outside the tables, a line format outside the LCR
// tables, hardware flow options 0, a peek position the driver cannot show.
constexpr std::uint16_t BadArgument = 18904;
constexpr std::uint16_t NotOffered = 18911;  // the FOSSIL interface has no such call
constexpr std::uint16_t Reported(std::uint16_t code) {
  return static_cast<std::uint16_t>(code + ReportedOffset);
}
}  // namespace async_error

// The layer's error variable: 0 after a successful operation, else the code.
// It is set by every operation, once per character too, so it is reached
// without a call; the driver table's start-up resets it.
namespace detail {
struct ErrorState {
  std::uint16_t AsyncError = 0;
};
inline ErrorState errorState;
}  // namespace detail
inline std::uint16_t& AsyncError() {
  return detail::errorState.AsyncError;
}

}  // namespace comm
