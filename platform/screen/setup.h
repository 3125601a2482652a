// The local screen's part of the program start-up: the screen's size, the
// mirror to the sysop's terminal, the dump at the end and the road of
// "standard output" texts and the live view, as the screen's settings (KELVARIN_ROWS,
// KELVARIN_SCREEN, KELVARIN_SCREEN_DUMP and KELVARIN_SPY) ask for them.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/base/settings.h"

namespace platform {

struct ScreenStartOptions {
  // The attribute that "standard output" texts are written in: the console's
  // current text attribute, as on the PC, where the run time writes its
  // output at the cursor in the attribute of the moment. Left empty, 07h
  // (light grey on black).
  std::function<std::uint8_t()> currentAttribute;
  // The sysop's terminal: standard output (1) in the program; a test hands
  // over a pipe or a pty.
  int terminalFd = 1;
  // The caller's line is standard input and output (a COM port on stdio):
  // every byte there is the caller's.
  bool callerLineOnStdout = false;
  // The caller's line is standard error too (an inetd-style start): the
  // plain texts have nowhere to go but the screen.
  bool callerLineOnStderr = false;
};

// KELVARIN_SPY's socket is made here too (a socket that cannot be served is
// told to the sysop, and the door runs on), and removed at the program's
// end.
// Called by the program's start-up, inside RunProgram, before the door
// starts: builds the screen with its rows, attaches the mirror when it
// runs, routes "standard output" texts to the screen (and, when no mirror
// runs, to the terminal as they are), and registers the program-end hook
// that shows the mirror's last frame, finishes it and writes the dump.
// When the caller's line is on standard output, no mirror runs whatever
// the settings say, and the plain texts go to stderr, unless that is the
// caller's line as well.
void StartScreen(const ScreenSettings& settings, const ScreenStartOptions& options = {});

// Whether StartScreen would mirror the screen onto options.terminalFd.
bool MirrorWillRun(const ScreenSettings& settings, const ScreenStartOptions& options);

// Detaches everything StartScreen attached: the mirror (without finishing
// it), the standard-output route, and the program-end work.
void StopScreen();

// The screen's work at the door's idle points: the mirror's frame that
// waits for its moment is drawn once it is due, and the viewers of
// KELVARIN_SPY are served.
void ServeScreen();

// Whether a mirror was attached by the last StartScreen.
bool ScreenMirrored();

}  // namespace platform
