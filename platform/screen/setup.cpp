#include "platform/screen/setup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/settings.h"
#include "platform/dos/run_log.h"
#include "platform/dos/runtime.h"
#include "platform/screen/dump.h"
#include "platform/screen/mirror.h"
#include "platform/screen/spy.h"
#include "platform/screen/text_screen.h"

namespace platform {

namespace {

struct ScreenSetupState {
  std::unique_ptr<ScreenMirror> mirror;
  std::unique_ptr<SpyServer> spy;
  std::optional<std::string> dumpPath;
  std::function<std::uint8_t()> currentAttribute;
  int terminalFd = 1;
  int mirrorFd = -1;         // the mirror's own description of the terminal
  bool plainOutput = false;  // standard output also goes to the terminal as bytes
};
ScreenSetupState state;
// Which start the program-end hook belongs to: a hook of a start that was
// stopped since does nothing.
unsigned generation = 0;

void WriteToScreen(std::string_view text) {
  const std::uint8_t attr = state.currentAttribute ? state.currentAttribute() : 0x07;
  TextScreen& screen = Screen();
  for (char c : text) {
    screen.WriteChar(static_cast<std::uint8_t>(c), attr);
  }
  screen.Refresh();
  if (state.plainOutput && !WriteAll(state.terminalFd, text)) {
    state.plainOutput = false;
  }
}

void AtEnd(unsigned started) {
  if (started != generation) {
    return;
  }
  if (state.mirror) {
    state.mirror->Finish();
    if (Screen().Observer() == state.mirror.get()) {
      Screen().SetObserver(nullptr);
    }
    state.mirror.reset();
  }
  if (state.mirrorFd >= 0) {
    ::close(state.mirrorFd);
    state.mirrorFd = -1;
  }
  if (state.spy) {
    state.spy->Finish();
    state.spy.reset();
  }
  if (state.dumpPath) {
    const std::string why = WriteScreenDump(Screen(), *state.dumpPath);
    if (!why.empty()) {
      SysopWarning("KELVARIN_SCREEN_DUMP=" + *state.dumpPath +
                   ": the screen could not be written: " + why);
    }
  }
}

}  // namespace

bool MirrorWillRun(const ScreenSettings& settings, const ScreenStartOptions& options) {
  return !options.callerLineOnStdout &&
         (settings.mirror == MirrorMode::Mirror ||
          (settings.mirror == MirrorMode::Auto && ::isatty(options.terminalFd) == 1));
}

void StartScreen(const ScreenSettings& settings, const ScreenStartOptions& options) {
  StopScreen();
  ResetScreen(settings.rows);
  state.dumpPath = settings.dumpPath;
  state.currentAttribute = options.currentAttribute;
  state.terminalFd = options.terminalFd;
  // With the caller's line on stdout, every byte there is the caller's: the
  // screen is not shown, and its plain texts go to stderr.
  const bool callerOnStdout = options.callerLineOnStdout;
  if (callerOnStdout) {
    state.terminalFd = 2;
  }
  const bool mirrored = MirrorWillRun(settings, options);
  if (mirrored) {
    // A description of its own, non-blocking, so a stopped terminal cannot
    // hold the door, while the shell's own stays as it is.
    const std::string self = "/proc/self/fd/" + std::to_string(options.terminalFd);
    state.mirrorFd = ::open(self.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    state.mirror = std::make_unique<ScreenMirror>(
        Screen(), state.mirrorFd >= 0 ? state.mirrorFd : options.terminalFd, 2, TerminalPacing());
    Screen().SetObserver(state.mirror.get());
  }
  // Never onto the caller's line: the caller gets the door's bytes alone.
  state.plainOutput = !mirrored && !(options.callerLineOnStderr && state.terminalFd == 2);
  if (settings.spyPath) {
    // The caller's session does not depend on the sysop's view of it: a
    // socket that cannot be served is told, and the door runs on.
    std::string why;
    state.spy = SpyServer::Open(Screen(), *settings.spyPath, why);
    if (!state.spy) {
      SysopMessage("KELVARIN_SPY=" + *settings.spyPath + ": the screen is not served: " + why);
      NoteRun("spy", "not served: " + why);
    }
  }
  SetStandardOutput(WriteToScreen);
  const unsigned started = generation;
  AtProgramEnd([started] { AtEnd(started); });
}

void StopScreen() {
  if (state.mirror && Screen().Observer() == state.mirror.get()) {
    Screen().SetObserver(nullptr);
  }
  SetStandardOutput(nullptr);
  if (state.mirrorFd >= 0) ::close(state.mirrorFd);
  state = ScreenSetupState{};
  ++generation;
}

void ServeScreen() {
  if (state.mirror) state.mirror->ShowDue();
  if (state.spy) state.spy->Serve();
}

bool ScreenMirrored() {
  return state.mirror != nullptr;
}

}  // namespace platform
