// A resident FOSSIL on INT 14h, as a host loads one before it starts a door.
// For each COM port it serves it takes the UART over the way such a driver
// does on the PC (its own handler on the chip's IRQ, the FIFO, OUT2 and the
// modem control lines) and keeps a receive and a transmit buffer of its own
// that its handler fills and empties. A caller reaches it only through
// INT 14h, AH the function and DX the port (0 = COM1); for a port it does
// not serve every register comes back as it went in, as from the BIOS's
// IRET.
//
// Functions: 00h line parameters, 01h transmit (waiting for room), 02h
// receive (waiting for a character), 03h status, 04h initialise, 05h
// de-initialise, 06h DTR, 09h purge output, 0Ah purge input, 0Bh transmit
// without waiting, 0Ch peek, 0Fh flow control, 1Bh driver information.
// Anything else leaves the registers as they were.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/ring.h"
#include "platform/pc/fossil_abi.h"
#include "platform/pc/machine.h"

namespace platform {

namespace fossil {
// This service's own answers: its buffers, and BX after function 04h (BH
// the revision of the interface, BL the highest function).
constexpr std::uint16_t InitialiseBx = 0x051B;
constexpr std::uint16_t ReceiveSize = 1024;
constexpr std::uint16_t TransmitSize = 1024;
// The driver-information structure: its size, as its first word says.
constexpr std::uint16_t InfoSize = 19;
}  // namespace fossil

struct FossilPortSetup {
  std::uint8_t port = 0;  // 0 = COM1
  std::uint16_t base = 0x3F8;
  std::uint8_t irq = 4;
};

class FossilService {
 public:
  // Hooks INT 14h on the machine for the ports given; a port's chip is taken
  // over the first time a caller asks anything of that port.
  FossilService(Machine& machine, const std::vector<FossilPortSetup>& ports);
  ~FossilService();
  FossilService(const FossilService&) = delete;
  FossilService& operator=(const FossilService&) = delete;

  bool Serves(std::uint16_t port) const { return Find(port) != nullptr; }
  // INT 14h calls it answered (calls for other ports do not count).
  std::uint32_t Calls() const { return calls_; }
  // What waits in a served port's buffers.
  std::size_t ReceiveCount(std::uint16_t port) const;
  std::size_t TransmitCount(std::uint16_t port) const;

 private:
  struct Port {
    explicit Port(const FossilPortSetup& s) : setup(s) {}
    FossilPortSetup setup;
    std::uint8_t vector = 0;
    bool slave = false;
    FarPointer entry;
    FarPointer previousVector;
    bool active = false;
    ByteRing<fossil::ReceiveSize> rx;
    ByteRing<fossil::TransmitSize> tx;
    std::uint8_t ier = 0;       // the chip's interrupt enable as last written
    std::uint8_t burst = 1;     // THR writes per empty transmitter (16 with a FIFO)
    std::uint8_t flow = 0;      // function 0Fh bits in force
    std::uint8_t params = 0;    // the line parameter byte in force
    std::uint8_t errors = 0;    // line errors since the last status call
    std::uint8_t flowChar = 0;  // XON or XOFF to go out ahead of the buffer
    bool xoffReceived = false;
    bool xoffSent = false;
    bool rtsHeld = false;
  };

  const Port* Find(std::uint16_t port) const;
  Port* Find(std::uint16_t port) {
    return const_cast<Port*>(static_cast<const FossilService*>(this)->Find(port));
  }
  void Int14(Registers& r);
  void Interrupt(Port& p);

  std::uint8_t In(const Port& p, std::uint8_t reg);
  void Out(const Port& p, std::uint8_t reg, std::uint8_t value);
  std::uint8_t LineStatus(Port& p);
  void Activate(Port& p);
  void Deactivate(Port& p);
  void SetLine(Port& p, std::uint8_t params);
  std::uint8_t ParamsFromChip(const Port& p);
  void SetRts(const Port& p, bool on);
  std::uint16_t Status(Port& p);
  void Feed(Port& p, bool fromInterrupt = false);
  std::uint8_t Receive(Port& p);
  void Taken(Port& p);
  void Wait();
  std::uint16_t Info(Port& p, FarPointer to, std::uint16_t count);

  Machine& machine_;
  std::vector<Port> ports_;
  FarPointer entry14_;
  FarPointer previous14_;
  std::uint32_t calls_ = 0;
  std::array<char, 24> ident_{"kelvarin FOSSIL service"};
};

}  // namespace platform
