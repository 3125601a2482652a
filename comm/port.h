// The port object of the serial layer, the operations a driver provides for
// it, and the layer's error variable.
#pragma once

#include <array>
#include <cstdint>

namespace comm {

struct PortRecord;
using PortRef = PortRecord*;

// The chip's registers and the interrupt vector as found at open.
using SavedStateBytes = std::array<std::uint8_t, 12>;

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
}  // namespace option

struct PortRecord {
  std::uint16_t BaseAddress = 0;
  std::uint16_t Options = 0;
  std::uint16_t InSize = 0;
  std::uint16_t InCount = 0;
  std::uint16_t OutSize = 0;
  std::uint16_t OutCount = 0;
  std::uint16_t InOverflows = 0;
  std::uint16_t XoffAt = 0;
  std::uint16_t XonAt = 0;
  std::uint16_t HwStopAt = 0;
  std::uint16_t HwResumeAt = 0;
  std::int32_t Baud = 0;
  std::uint8_t* InStart = nullptr;
  std::uint8_t* InHead = nullptr;
  std::uint8_t* InTail = nullptr;
  std::uint8_t* InEnd = nullptr;
  std::uint8_t* OutStart = nullptr;
  std::uint8_t* OutHead = nullptr;
  std::uint8_t* OutTail = nullptr;
  std::uint8_t* OutEnd = nullptr;
  std::uint8_t PortIndex = 0;
  std::uint8_t IntVector = 0;
  std::uint8_t Irq = 0;
  std::uint8_t IerValue = 0;
  std::uint8_t TableSlot = 0;
  std::uint8_t HandlerIndex = 0;
  std::uint8_t ModemStatus = 0;
  std::uint8_t ModemControl = 0;
  std::uint8_t LineStatus = 0;
  std::uint8_t LineControl = 0;
  std::uint8_t SoftFlowMode = 0;
  bool XoffReceived = false;
  bool XoffSent = false;
  std::uint8_t XonChar = 0x11;
  std::uint8_t XoffChar = 0x13;
  bool TransmitterIdle = true;
  bool Buffered = true;
  bool TxInterruptOn = false;
  bool OldUart = false;
  std::uint8_t Parity = 0;
  std::uint8_t DataBits = 8;
  std::uint8_t StopBits = 1;
  std::uint8_t LastReceived = 0;
  std::uint8_t HoldReason = 0;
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
