// A caller over TCP: `tcp-listen:HOST:PORT` waits for one caller to connect
// (carrier comes up when one does; the listening socket closes then, so a
// second caller is refused), `tcp:HOST:PORT` connects to the caller's side.
// HOST is a name or an address (IPv6 in brackets); a listener's HOST is `*`
// for every address (the settings give it as empty), and its PORT may be 0
// for one the system picks. A listener with `wait=` gives up on the caller
// after that long; a connection is given up after `timeout=` (10 s).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/links/stream.h"

namespace platform {

class TcpListenLink final : public StreamLink {
 public:
  // Null, with the reason in why, when the address cannot be listened on.
  static std::unique_ptr<TcpListenLink> Open(std::string_view args, const Clock& clock,
                                             const LinkOptions& options, std::string& why);
  TcpListenLink(const Clock& clock, const LinkOptions& options, int listener);
  ~TcpListenLink() override;

  // Where callers connect: the address and the port listened on.
  const std::string& Address() const { return address_; }
  std::uint16_t Port() const { return port_; }
  bool Listening() const { return listener_ >= 0; }
  // Blocks until the caller connects (the program's start-up waits here, so
  // that the door begins with its caller on the line), the wait the options
  // allow is over, or a signal ends the run. False when nobody came: the
  // port is closed then, and the link stays without carrier.
  bool WaitForCaller();

 protected:
  void PollKind() override;
  void AddKindWaits(std::vector<pollfd>& fds) override;

 private:
  int listener_;
  std::string address_;
  std::uint16_t port_ = 0;
};

class TcpLink final : public StreamLink {
 public:
  // Connects (blocking: this is the program's start-up); null, with the
  // reason in why, when the connection cannot be made. A signal to end the
  // run while it connects gives a link without carrier.
  static std::unique_ptr<TcpLink> Open(std::string_view args, const Clock& clock,
                                       const LinkOptions& options, std::string& why);
  // connected: the socket, or -1 for a line that never had a caller.
  TcpLink(const Clock& clock, const LinkOptions& options, int connected);
};

}  // namespace platform
