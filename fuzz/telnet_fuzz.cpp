// The telnet option parser on any bytes a caller sends, in two pieces (a
// command may straddle reads). What it passes on is never more than what
// came, and a terminal's name is never longer than the room kept for it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/links/telnet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::TelnetProtocol telnet;
  std::string opening;
  telnet.Start(opening);
  std::string in;
  std::string replies;
  const std::size_t half = size / 2;
  telnet.Decode(data, half, in, replies);
  telnet.Decode(data + half, size - half, in, replies);
  if (in.size() > size) std::abort();
  if (telnet.TerminalTypeName().size() > platform::TelnetProtocol::MaxTypeName) std::abort();
  if (telnet.WindowReports() == 0 && !(telnet.Window() == platform::WindowSize{})) std::abort();
  return 0;
}
