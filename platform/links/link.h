// The far end of a COM port: whatever the chip's line side is wired to. A
// link moves bytes both ways without ever blocking the program, reports the
// modem status lines and takes DTR, RTS, the line speed and format.
#pragma once

#include <cstdint>

#include "platform/base/uart_registers.h"

namespace platform {

class LinkListener {
 public:
  virtual ~LinkListener() = default;
  // Something arrived or a modem line changed.
  virtual void LinkChanged() = 0;
  // A line that queues has begun or ceased to hold bytes the chip handed
  // it (Drained answers no while it holds them).
  virtual void LinkHolding(bool /*holding*/) {}
};

class Link {
 public:
  virtual ~Link() = default;

  // The chip's transmitter hands one byte to the line. False: the line
  // cannot take it now (the chip keeps it and tries again at a later poll).
  virtual bool Transmit(std::uint8_t byte) = 0;
  // The next byte from the far end, with its line errors; false when none.
  virtual bool Receive(std::uint8_t& byte, std::uint8_t& errors) = 0;
  // DCD, RI, DSR and CTS in the MSR's bits 4-7.
  virtual std::uint8_t ModemLines() = 0;
  virtual void SetModemControl(bool dtr, bool rts) = 0;
  // The divisor (1 to 65536) and the LCR format bits the chip runs with.
  virtual void SetLineFormat(std::uint32_t /*divisor*/, std::uint8_t /*lcr*/) {}
  virtual void SetBreak(bool /*on*/) {}
  // An idle point: look for news from the outside world.
  virtual void Poll() {}
  // Whether the far end has taken every byte the chip handed over. A wire
  // has nothing between the chip and the caller; a socket or a terminal has
  // the kernel's queue, where bytes still wait after the chip is done, and
  // a caller who hangs up then has not got them.
  virtual bool Drained() { return true; }
  // Whether Drained can ever answer false; asked when the chip is wired.
  virtual bool Queues() const { return false; }
  // Whether the line holds bytes it has not passed on: Drained would say
  // no, and the chip need not ask.
  bool Holding() const { return holding_; }

  void SetListener(LinkListener* listener) { listener_ = listener; }

 protected:
  void Changed() {
    if (listener_ != nullptr) listener_->LinkChanged();
  }
  void SetHolding(bool holding) {
    if (holding == holding_) return;
    holding_ = holding;
    if (listener_ != nullptr) listener_->LinkHolding(holding);
  }

 private:
  LinkListener* listener_ = nullptr;
  bool holding_ = false;
};

}  // namespace platform
