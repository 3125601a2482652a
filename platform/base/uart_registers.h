// The 8250 family as its datasheets describe it: the register offsets from
// the base address and the meaning of their bits. The chip model, the
// drivers that program it and the links that report modem lines in its MSR
// bit positions all read this one description.
#pragma once

#include <cstdint>

namespace platform {

// The members of the family that software can tell apart.
enum class UartVariant : std::uint8_t { Uart8250, Uart16450, Uart16550, Uart16550A };

// Register offsets from the base address.
namespace uart_reg {
constexpr std::uint8_t Rbr = 0, Thr = 0, Dll = 0;
constexpr std::uint8_t Ier = 1, Dlm = 1;
constexpr std::uint8_t Iir = 2, Fcr = 2;
constexpr std::uint8_t Lcr = 3, Mcr = 4, Lsr = 5, Msr = 6, Scr = 7;
}  // namespace uart_reg

namespace ier {
constexpr std::uint8_t ReceivedData = 0x01;
constexpr std::uint8_t TransmitEmpty = 0x02;
constexpr std::uint8_t LineStatus = 0x04;
constexpr std::uint8_t ModemStatus = 0x08;
}  // namespace ier

// IIR: bit 0 set means nothing pending; bits 1-3 the cause; bits 6-7 the
// FIFO state.
namespace iir {
constexpr std::uint8_t NonePending = 0x01;
constexpr std::uint8_t ModemStatus = 0x00;
constexpr std::uint8_t TransmitEmpty = 0x02;
constexpr std::uint8_t ReceivedData = 0x04;
constexpr std::uint8_t LineStatus = 0x06;
constexpr std::uint8_t CharTimeout = 0x0C;
constexpr std::uint8_t FifoOn16550 = 0x80;
constexpr std::uint8_t FifoOn16550A = 0xC0;
}  // namespace iir

namespace fcr {
constexpr std::uint8_t Enable = 0x01;
constexpr std::uint8_t ClearReceive = 0x02;
constexpr std::uint8_t ClearTransmit = 0x04;
// Bits 7-6: the receive FIFO's trigger level.
constexpr std::uint8_t Trigger1 = 0x00;
constexpr std::uint8_t Trigger4 = 0x40;
constexpr std::uint8_t Trigger8 = 0x80;
constexpr std::uint8_t Trigger14 = 0xC0;
}  // namespace fcr

namespace lcr {
constexpr std::uint8_t WordLength = 0x03;   // five to eight data bits, as 0 to 3
constexpr std::uint8_t TwoStopBits = 0x04;  // one and a half with five data bits
constexpr std::uint8_t ParityOn = 0x08;
constexpr std::uint8_t EvenParity = 0x10;
constexpr std::uint8_t StickParity = 0x20;  // mark with odd, space with even
constexpr std::uint8_t Format = 0x3F;       // everything the line carries
constexpr std::uint8_t Break = 0x40;
constexpr std::uint8_t Dlab = 0x80;
}  // namespace lcr

namespace mcr {
constexpr std::uint8_t Dtr = 0x01;
constexpr std::uint8_t Rts = 0x02;
constexpr std::uint8_t Out1 = 0x04;
constexpr std::uint8_t Out2 = 0x08;  // on the PC: gates the chip's INTR onto the IRQ line
constexpr std::uint8_t Loop = 0x10;
}  // namespace mcr

namespace lsr {
constexpr std::uint8_t DataReady = 0x01;
constexpr std::uint8_t Overrun = 0x02;
constexpr std::uint8_t Parity = 0x04;
constexpr std::uint8_t Framing = 0x08;
constexpr std::uint8_t Break = 0x10;
constexpr std::uint8_t Thre = 0x20;  // THR (or transmit FIFO) empty
constexpr std::uint8_t Temt = 0x40;  // THR and shift register both empty
constexpr std::uint8_t FifoError = 0x80;
constexpr std::uint8_t Errors = 0x1E;
}  // namespace lsr

// Modem status bits as the 8250 family's MSR shows them: the line states in
// bits 4-7, the changes since the last read in bits 0-3.
namespace msr {
constexpr std::uint8_t Dcts = 0x01;
constexpr std::uint8_t Ddsr = 0x02;
constexpr std::uint8_t Teri = 0x04;  // RI has gone from on to off
constexpr std::uint8_t Ddcd = 0x08;
constexpr std::uint8_t Cts = 0x10;
constexpr std::uint8_t Dsr = 0x20;
constexpr std::uint8_t Ri = 0x40;
constexpr std::uint8_t Dcd = 0x80;
constexpr std::uint8_t Lines = 0xF0;
constexpr std::uint8_t Deltas = 0x0F;
}  // namespace msr

// Errors a received character can arrive with, in the LSR's bit positions.
namespace line_error {
constexpr std::uint8_t Parity = 0x04;
constexpr std::uint8_t Framing = 0x08;
constexpr std::uint8_t Break = 0x10;  // the byte of a break is 00h
}  // namespace line_error

}  // namespace platform
