// The telnet option parser on any bytes a caller sends, checked against a
// model of the protocol's byte rules written out here on its own: IAC IAC is
// one data byte FFh, IAC with WILL, WONT, DO or DONT takes the option byte
// after it, IAC SB runs to IAC SE (an IAC IAC inside is part of it), any
// other IAC command is two bytes, and the NUL a terminal sends after CR is
// padding. The parser must pass on exactly the model's data (a prefix of it
// once a subnegotiation too long has broken the line), the same whether the
// bytes come in one read or two (a command may straddle reads), and its
// work must follow what came: never more reply bytes than a few per request.
// A terminal's name is never longer than the room kept for it, and no window
// is known before a report of one has come.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/links/telnet.h"

namespace {

struct Model {
  std::string data;
  std::size_t requests = 0;  // commands that may be answered: verbs and subnegotiations
};

Model Reference(const std::uint8_t* in, std::size_t n) {
  constexpr std::uint8_t Iac = 255, Sb = 250, Se = 240, Will = 251, Dont = 254;
  Model m;
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t b = in[i++];
    if (b != Iac) {
      m.data.push_back(static_cast<char>(b));
      if (b == '\r' && i < n && in[i] == 0) ++i;
      continue;
    }
    if (i == n) break;
    const std::uint8_t command = in[i++];
    if (command == Iac) {
      m.data.push_back(static_cast<char>(Iac));
    } else if (command >= Will && command <= Dont) {
      if (i < n) ++i;
      ++m.requests;
    } else if (command == Sb) {
      ++m.requests;
      while (i < n) {
        if (in[i] == Iac && i + 1 < n) {
          i += 2;
          if (in[i - 1] == Se) break;
        } else {
          ++i;
        }
      }
    }
  }
  return m;
}

struct Decoded {
  std::string data;
  std::string replies;
  bool fault = false;
  bool nameTooLong = false;
  bool windowWithoutReport = false;
};

Decoded Decode(const std::uint8_t* in, std::size_t n, std::size_t split) {
  platform::TelnetProtocol telnet;
  std::string opening;
  telnet.Start(opening);
  Decoded d;
  telnet.Decode(in, split, d.data, d.replies);
  telnet.Decode(in + split, n - split, d.data, d.replies);
  d.fault = telnet.Fault();
  d.nameTooLong = telnet.TerminalTypeName().size() > platform::TelnetProtocol::MaxTypeName;
  d.windowWithoutReport =
      telnet.WindowReports() == 0 && !(telnet.Window() == platform::WindowSize{});
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Model model = Reference(data, size);
  const Decoded whole = Decode(data, size, size);
  const Decoded halves = Decode(data, size, size / 2);
  if (whole.data != halves.data || whole.replies != halves.replies || whole.fault != halves.fault) {
    std::abort();
  }
  if (whole.fault ? model.data.compare(0, whole.data.size(), whole.data) != 0
                  : whole.data != model.data) {
    std::abort();
  }
  // A refusal or an agreement is three bytes; a subnegotiation answered
  // (a terminal type asked for) a few more.
  constexpr std::size_t ReplyBytesPerRequest = 16;
  if (whole.replies.size() > ReplyBytesPerRequest * model.requests) std::abort();
  if (whole.nameTooLong || halves.nameTooLong) std::abort();
  if (whole.windowWithoutReport || halves.windowWithoutReport) std::abort();
  return 0;
}
