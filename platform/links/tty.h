// `tty:PATH`: a serial device with a modem (or a null-modem cable). The
// chip's divisor and line control set the device's speed and format, DTR
// and RTS drive its modem lines, and DCD, CTS, DSR and RI are read from
// them. With `clocal` (a device without modem lines, such as a pty), DCD,
// DSR and CTS count as up until the device hangs up.
//
// What the chip sets reaches the device at the next idle point: the chip's
// power-on state (DTR off, five data bits) that the host's programming
// replaces at once never touches the line, so a modem is not hung up by the
// door's own start. The device is left as the door leaves it: closing it
// does not drop DTR (the host goes on with its caller).
#pragma once

#include <termios.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/links/stream.h"

namespace platform {

class TtyLink final : public StreamLink {
 public:
  // Null, with the reason in why, when the device cannot be opened.
  static std::unique_ptr<TtyLink> Open(std::string_view args, const Clock& clock,
                                       const LinkOptions& options, std::string& why);
  TtyLink(const Clock& clock, const LinkOptions& options, int fd);
  // The host keeps the device open after the door: its exclusive mode must
  // not outlive the door, or the next open of the port is refused.
  ~TtyLink() override;

  std::uint8_t ModemLines() override;
  void SetModemControl(bool dtr, bool rts) override;
  void SetLineFormat(std::uint32_t divisor, std::uint8_t lcr) override;
  void SetBreak(bool on) override;

  // The standard rate nearest to 115200 / divisor.
  static speed_t SpeedFor(std::uint32_t divisor);
  // The device's termios for a divisor and the LCR's format bits.
  static void ApplyFormat(termios& t, std::uint32_t divisor, std::uint8_t lcr, bool clocal);

 protected:
  void PollKind() override;

 private:
  int fd_;
  bool controlPending_ = false;
  bool dtr_ = false;
  bool rts_ = false;
  bool formatPending_ = false;
  std::uint32_t divisor_ = 12;
  std::uint8_t lcr_ = 0x03;
  std::uint8_t lines_ = 0;
};

}  // namespace platform
