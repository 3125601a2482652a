// What a telnet caller's terminal is, as it says at connect: its name
// (TERMINAL-TYPE) decides between the two pictures a door can send, and its
// window size (NAWS) tells whether the door's 80 x 25 screen fits.
//
// BBS terminals (SyncTERM, NetRunner, the DOS-era "ansi" clients) show the
// door's own bytes: CP437, ANSI-BBS meanings. Terminals of the xterm family
// (xterm, VT100/VT220 descendants, screen and tmux, the Linux console,
// PuTTY, rxvt, alacritty, foot) need the VT profile. A terminal that does
// not say, or names something else, gets the door's own bytes: that is what
// every BBS terminal shows right.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/links/clock.h"
#include "platform/links/stream.h"
#include "platform/links/telnet.h"

namespace platform {

// Whether a terminal type names an xterm-class terminal (letter case does
// not matter): xterm*, vt1*, vt2*, screen*, tmux*, rxvt*, and linux, putty,
// alacritty, foot alone or with a "-variant" after them.
bool NamesVtTerminal(std::string_view type);

// What term=auto makes of what the caller said: the VT profile or the
// door's own bytes, and why, in words for the log.
struct TerminalChoice {
  bool vt = false;
  std::string why;
};
// waited: how long the caller was given to answer, in milliseconds, for the
// words when it did not.
TerminalChoice ChooseTerminal(const TelnetProtocol& telnet, std::uint32_t waitedMs);

// A window smaller than the door's 80 x 25 screen, in words for the log
// ("80x24, smaller than 80x25"); empty when it fits or is not known (a
// width or height of 0).
std::string SmallWindow(WindowSize window);

// Waits for one caller's terminal to say what it is: until the link's
// telnet has a name or a refusal, the caller is gone, a signal asks the run
// to end, or waitMs of the clock's time have passed, whichever comes first.
// idle(left) waits at most left nanoseconds for the link to have news (a
// test passes one that moves a virtual clock on); the link is polled after
// each. The door's screen starts only after this, so it is never held up
// longer than waitMs.
using IdleWait = std::function<void(TimeNs left)>;
void WaitForTerminalType(StreamLink& link, const Clock& clock, std::uint32_t waitMs,
                         const IdleWait& idle);
// The idle wait on the real clock: poll(2) on the link's descriptors, woken
// by a signal.
void IdleOnLink(StreamLink& link, TimeNs left);

}  // namespace platform
