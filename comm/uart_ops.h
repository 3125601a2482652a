// The UART driver's own parts, shared by its units and installed into the
// slots by uart_driver: register access on a port's chip, the values the
// driver writes to the chip and the interrupt controllers, and the
// operations themselves. Nothing outside the UART driver includes this.
#pragma once

#include <cstdint>

#include "comm/driver_table.h"
#include "comm/port.h"
#include "platform/base/uart_registers.h"
#include "platform/pc/machine.h"
#include "platform/pc/pic8259.h"

namespace comm::uart {

namespace reg = platform::uart_reg;
namespace ier = platform::ier;
namespace iir = platform::iir;
namespace lcr = platform::lcr;
namespace lsr = platform::lsr;
namespace mcr = platform::mcr;
namespace msr = platform::msr;

// IIR bits 2-1: the cause being reported. Bit 3, set with received data for
// the FIFO's character time-out, is left out: both are served alike.
constexpr std::uint8_t IirCause = 0x06;

// The port's chip on the current machine's bus, its registers by their
// offset from the chip's base. Neither the machine nor the base changes
// while the port is open, so an operation that makes several accesses
// (the handler, the transmit path) finds both once.
class Chip {
 public:
  explicit Chip(PortRef p) : machine_(platform::Machine::Current()), base_(p->BaseAddress) {}
  [[gnu::always_inline]] std::uint8_t In(std::uint16_t offset) const {
    return machine_.In(static_cast<std::uint16_t>(base_ + offset));
  }
  [[gnu::always_inline]] void Out(std::uint16_t offset, std::uint8_t v) const {
    machine_.Out(static_cast<std::uint16_t>(base_ + offset), v);
  }
  // A port of another device on the same bus (the 8259s).
  [[gnu::always_inline]] void OutTo(std::uint16_t port, std::uint8_t v) const {
    machine_.Out(port, v);
  }

 private:
  platform::Machine& machine_;
  std::uint16_t base_;
};

// A single register access.
inline std::uint8_t In(PortRef p, std::uint16_t offset) {
  return Chip(p).In(offset);
}
inline void Out(PortRef p, std::uint16_t offset, std::uint8_t v) {
  Chip(p).Out(offset, v);
}

// The causes the chip may interrupt for while nothing is being sent:
// received data (and the FIFO's time-out), line status, modem status. The
// transmit interrupt joins them only while the ring has something to send:
// with THR empty, every write of IER that enables it raises it anew, the
// handler's own at its end included.
constexpr std::uint8_t IerNoTransmit = ier::ReceivedData | ier::LineStatus | ier::ModemStatus;
constexpr std::uint8_t IerAll = IerNoTransmit | ier::TransmitEmpty;

// The two 8259s on the AT: the master at 20h-21h, the slave at A0h-A1h,
// its output on the master's IR2. Port 21h and A1h are the mask registers
// (a set bit masks the level); 20h and A0h take the end of interrupt.
namespace pic_port {
constexpr std::uint16_t MasterCommand = 0x20;
constexpr std::uint16_t MasterMask = 0x21;
constexpr std::uint16_t SlaveCommand = 0xA0;
constexpr std::uint16_t SlaveMask = 0xA1;
}  // namespace pic_port
constexpr std::uint8_t CascadeBit = 0x04;  // IR2 of the master
// A non-specific end of interrupt ends the highest level in service, the
// one being handled.
constexpr std::uint8_t Eoi = platform::pic::NonSpecificEoi;

// The chip's divisor for a rate: the PC's UART clock of 1.8432 MHz is
// divided by 16 per bit, so divisor 1 is 115200 baud.
constexpr std::int32_t DivisorClock = 115200;

// Every register read that clears a cause the chip may be holding: LSR its
// error bits, MSR its change bits, RBR a waiting character, IIR a pending
// transmit-empty identification. Done when a port is switched on or off,
// so no cause from before is left to raise (or block) the next interrupt.
inline void ReadPending(PortRef p) {
  In(p, reg::Lsr);
  In(p, reg::Msr);
  In(p, reg::Rbr);
  In(p, reg::Iir);
}
// The same, keeping the line and modem status in the record.
inline void TakeFreshStatus(PortRef p) {
  p->LineStatus = In(p, reg::Lsr);
  p->ModemStatus = In(p, reg::Msr);
  In(p, reg::Rbr);
  In(p, reg::Iir);
}

inline void Report(PortRef p, std::uint16_t code) {
  Drivers().ReportPortError(p, code);
}

// One step on in a ring, back to its start from the end.
inline void StepRing(std::uint8_t*& at, std::uint8_t* start, const std::uint8_t* end) {
  if (++at == end) at = start;
}

// ---- the slots (29 with SetPortResources of uart_detect) ----
// uart_open
void OpenPortConfigured(PortRef& port, std::uint8_t n, std::int32_t baud, std::uint8_t parity,
                        std::uint8_t dataBits, std::uint8_t stopBits, std::uint16_t inSize,
                        std::uint16_t outSize, std::uint16_t options);
void OpenPort(PortRef& port, std::uint8_t n, std::uint16_t inSize, std::uint16_t outSize);
void ClosePort(PortRef& port);
void ActivatePort(PortRef p, bool installHandler);
void DeactivatePort(PortRef p, bool restoreVector);
void SaveHardwareState(PortRef p, SavedStateBytes& state);
void RestoreHardwareState(PortRef p, SavedStateBytes& state);
void ReportPortError(PortRef p, std::uint16_t code);
// uart_interrupt
void TransmitChar(PortRef p, std::uint8_t ch);
void KickTransmitter(PortRef p);
bool TransmitReady(PortRef p);
// uart_line
void SetLineParams(PortRef p, std::int32_t baud, std::uint8_t parity, std::uint8_t dataBits,
                   std::uint8_t stopBits);
void GetLineParams(PortRef p, std::int32_t& baud, std::uint8_t& parity, std::uint8_t& dataBits,
                   std::uint8_t& stopBits, bool fromDevice);
void SetModemLines(PortRef p, bool dtr, bool rts);
void GetModemLines(PortRef p, bool& dtr, bool& rts);
std::uint8_t ReadLineStatus(PortRef p);
std::uint8_t ReadModemStatus(PortRef p);
void SendBreak(PortRef p);
// uart_receive
void ReceiveChar(PortRef p, std::uint8_t& ch);
void PeekChar(PortRef p, std::uint8_t& ch, std::uint16_t position);
bool CharAvailable(PortRef p);
void FlushBuffers(PortRef p, bool receive, bool transmit);
void BufferStatus(PortRef p, std::uint16_t& receiveFree, std::uint16_t& transmitFree,
                  std::uint16_t& receiveUsed, std::uint16_t& transmitUsed);
// uart_flow
void SetHardwareFlow(PortRef p, bool enable, std::uint16_t stopAt, std::uint16_t resumeAt,
                     std::uint16_t options);
std::uint8_t HardwareFlowState(PortRef p);
void SetSoftwareFlow(PortRef p, bool enable, std::uint16_t xoffAt, std::uint16_t xonAt,
                     std::uint8_t options);
std::uint8_t SoftwareFlowState(PortRef p);
void SetFlowChars(PortRef p, std::uint8_t xonChar, std::uint8_t xoffChar, bool release);

// ---- shared between the units ----
// uart_interrupt: XON or XOFF straight to THR, ahead of the ring. Called
// with interrupts off.
void SendFlowChar(PortRef p, std::uint8_t ch);
// uart_interrupt: the code of entry point n (1 to 8), for the vector.
platform::InterruptCode EntryCode(std::uint8_t entry);

}  // namespace comm::uart
