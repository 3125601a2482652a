// `tty:PATH`: a serial device with a modem (or a null-modem cable). The
// chip's divisor and line control set the device's speed and format, DTR
// and RTS drive its modem lines, and DCD, CTS, DSR and RI are read from
// them. With `clocal` (a device without modem lines, such as a pty), DCD,
// DSR and CTS count as up until the device hangs up.
//
// What the chip sets reaches the device at the next idle point: the chip's
// power-on state (DTR off, five data bits) that the host's programming
// replaces at once never touches the line, so a modem is not hung up by the
// door's own start. Closing the device does not drop DTR (the host goes on
// with its caller); its termios is put back as the door found it.
//
// A serial port is shared the way Linux programs share one: by a lock file
// LCK..NAME in the lock directory (NAME the device's name under /dev, with
// '/' made '_', so /dev/pts/3 is LCK..pts_3), holding the owner's process
// number as ten digits and a newline, and held with flock for as long as
// the door has the port. A lock whose process still lives, or that is held,
// makes the port busy; one left by a process that has gone is taken over.
// The device's exclusive mode comes on before anything about it is set, but
// root opens a device in exclusive mode all the same, so the lock file is
// what keeps two programs apart.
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
  // Takes over fd (the device, in exclusive mode, found with saved) and
  // lockFd (its lock file at lockPath, or -1 for none).
  TtyLink(const Clock& clock, const LinkOptions& options, int fd, const termios& saved,
          int lockFd = -1, std::string lockPath = {});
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
  // The lock file's name for a device path: LCK..ttyS0, LCK..pts_3.
  static std::string LockName(const std::string& device);

 protected:
  void PollKind() override;

 private:
  int fd_;
  termios saved_;
  int lockFd_;
  std::string lockPath_;
  bool controlPending_ = false;
  bool dtr_ = false;
  bool rts_ = false;
  bool formatPending_ = false;
  std::uint32_t divisor_ = 12;
  std::uint8_t lcr_ = 0x03;
  std::uint8_t lines_ = 0;
};

}  // namespace platform
