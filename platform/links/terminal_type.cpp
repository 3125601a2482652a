#include "platform/links/terminal_type.h"

#include <poll.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/base/signals.h"

namespace platform {

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

bool NamesVtTerminal(std::string_view type) {
  const std::string name = Lower(type);
  // Families whose every member speaks VT: xterm-256color, vt100, vt220,
  // screen.xterm-256color, tmux-256color, rxvt-unicode.
  for (std::string_view family : {"xterm", "vt1", "vt2", "screen", "tmux", "rxvt"}) {
    if (name.starts_with(family)) return true;
  }
  // Names that are one terminal, with or without a variant (linux-16color,
  // putty-256color, alacritty-direct, foot-extra); "footer" is not foot.
  for (std::string_view one : {"linux", "putty", "alacritty", "foot"}) {
    if (name == one || (name.starts_with(one) && name[one.size()] == '-')) return true;
  }
  return false;
}

TerminalChoice ChooseTerminal(const TelnetProtocol& telnet, std::uint32_t waitedMs) {
  switch (telnet.TypeState()) {
    case TelnetProtocol::TypeAnswer::Named: {
      const bool vt = NamesVtTerminal(telnet.TerminalTypeName());
      return {vt, "terminal type " + telnet.TerminalTypeName() +
                      (vt ? " is xterm-class" : " is not xterm-class")};
    }
    case TelnetProtocol::TypeAnswer::Refused:
      return {false, "the caller's terminal would not name its type"};
    case TelnetProtocol::TypeAnswer::Waiting:
      break;
  }
  return {false, "no terminal type within " + std::to_string(waitedMs) + " ms"};
}

std::string SmallWindow(WindowSize window) {
  if (TelnetProtocol::HoldsScreen(window)) return {};
  return std::to_string(window.width) + "x" + std::to_string(window.height) +
         ", smaller than 80x25";
}

void WaitForTerminalType(StreamLink& link, const Clock& clock, std::uint32_t waitMs,
                         const IdleWait& idle) {
  const TimeNs end = clock.Now() + TimeNs{waitMs} * 1'000'000;
  // What the caller sent with its connection may already hold the answer.
  link.Poll();
  while (link.Telnet().TypeState() == TelnetProtocol::TypeAnswer::Waiting && !link.Gone() &&
         EndSignalCount() == 0) {
    const TimeNs now = clock.Now();
    if (now >= end) break;
    idle(end - now);
    link.Poll();
  }
}

void IdleOnLink(StreamLink& link, TimeNs left) {
  std::vector<pollfd> fds;
  link.AddWaits(fds);
  // Rounded up: a wait cut to 0 ms would spin until the last millisecond.
  const int ms = static_cast<int>(std::min<TimeNs>((left + 999'999) / 1'000'000, 1'000));
  // EINTR is the signal the caller of the wait looks at next.
  ::poll(fds.data(), fds.size(), ms);
}

}  // namespace platform
