// The FOSSIL interface as a caller meets it on INT 14h: AH the function, DX
// the port (0 = COM1), the answers in AX (and BX, or a structure at ES:DI).
// The resident service and the driver that calls it both read this one
// description, so that the two ends of the call cannot drift apart.
#pragma once

#include <cstdint>

namespace platform::fossil {

constexpr std::uint8_t Vector = 0x14;

// AH of a call.
namespace function {
constexpr std::uint8_t SetLine = 0x00;     // AL: the line parameter byte
constexpr std::uint8_t Transmit = 0x01;    // waits for room
constexpr std::uint8_t Receive = 0x02;     // waits for a character
constexpr std::uint8_t Status = 0x03;      // AH line, AL modem
constexpr std::uint8_t Initialise = 0x04;  // answers the signature in AX
constexpr std::uint8_t Deinitialise = 0x05;
constexpr std::uint8_t SetDtr = 0x06;  // AL 1 raises DTR, 0 drops it
constexpr std::uint8_t PurgeOutput = 0x09;
constexpr std::uint8_t PurgeInput = 0x0A;
constexpr std::uint8_t TransmitNoWait = 0x0B;  // AX 1 taken, 0 no room
constexpr std::uint8_t Peek = 0x0C;            // AX FFFFh when nothing waits
constexpr std::uint8_t FlowControl = 0x0F;     // AL: the flow bits below
constexpr std::uint8_t DriverInfo = 0x1B;      // CX bytes of the structure to ES:DI
}  // namespace function

// AX after function 04h from a FOSSIL that is there.
constexpr std::uint16_t Signature = 0x1954;

// Status AH (line): the buffers' state and the errors seen since the last
// status call.
constexpr std::uint8_t DataWaiting = 0x01;
constexpr std::uint8_t Overrun = 0x02;  // the chip's, or the receive buffer was full
constexpr std::uint8_t ParityError = 0x04;
constexpr std::uint8_t FramingError = 0x08;
constexpr std::uint8_t BreakSeen = 0x10;
constexpr std::uint8_t RoomToSend = 0x20;
constexpr std::uint8_t SendEmpty = 0x40;  // transmit buffer and the chip both empty
// Status AL (modem): DCD, RI, DSR and CTS as the MSR has them; bit 3 is
// always set, as FOSSILs do.
constexpr std::uint8_t ModemAlwaysSet = 0x08;

// Function 0Fh, AL.
constexpr std::uint8_t ObeyXoff = 0x01;  // a received XOFF holds sending until XON
constexpr std::uint8_t RtsCts = 0x02;    // send only while CTS is on; RTS drops when full
constexpr std::uint8_t SendXoff = 0x08;  // XOFF to the remote when the receive buffer fills
constexpr std::uint8_t Xon = 0x11;
constexpr std::uint8_t Xoff = 0x13;

// The rate codes of the line parameter byte (bits 7-5).
constexpr std::uint32_t RateOfCode[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};

// The driver-information structure (function 1Bh): byte offsets of its
// fields, words little-endian.
namespace info {
constexpr int StructSize = 0;  // word: the structure's own size
constexpr int Revision = 2;    // the FOSSIL revision followed
constexpr int OwnRevision = 3;
constexpr int Ident = 4;  // far pointer (offset, segment) to the driver's name
constexpr int ReceiveSize = 8;
constexpr int ReceiveFree = 10;
constexpr int TransmitSize = 12;
constexpr int TransmitFree = 14;
constexpr int ScreenColumns = 16;
constexpr int ScreenRows = 17;
constexpr int LineParams = 18;  // bits 7-5: the rate code
}  // namespace info

}  // namespace platform::fossil
