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
