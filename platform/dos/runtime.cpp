#include "platform/dos/runtime.h"

#include "platform/base/signals.h"
#include "platform/dos/name.h"
#include "platform/dos/run_log.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>

namespace platform {

namespace {

// Thrown by Halt and caught only by RunProgram, so that every C++ frame
// between the failing operation and the program's end unwinds normally.
struct HaltUnwind {};

struct RuntimeState {
  ExitStep exitProc = nullptr;
  std::uint16_t exitCode = 0;
  RuntimeErrorState error;
  std::uint16_t pendingIO = 0;
  std::string pendingIOFile;  // the DOS name the pending code is about, if any
  std::uint8_t fileMode = 2;
  std::vector<std::string> args;
  std::vector<std::function<void()>> endHooks;
  std::function<void(std::string_view)> standardOutput;
  // A program starts on the system clock and waits for real; a test fixes
  // the clock or stands in for the waits within one program.
  std::optional<FixedMoment> fixedClock;
  std::function<void(std::uint32_t)> sleepHook;
  std::function<void(std::uint32_t)> waitServer;
  void (*signalAtWait)() = nullptr;
};
RuntimeState state;

}  // namespace

std::string AddressText(CodeAddress at) {
  char text[10];
  std::snprintf(text, sizeof text, "%04X:%04X", at.segment, at.offset);
  return text;
}

ExitStep ExitProc() {
  return state.exitProc;
}
void SetExitProc(ExitStep step) {
  state.exitProc = step;
}
std::uint16_t ExitCode() {
  return state.exitCode;
}
void SetExitCode(std::uint16_t code) {
  state.exitCode = code;
}
const RuntimeErrorState& ErrorState() {
  return state.error;
}
void ClearErrorAddress() {
  state.error.addressSet = false;
}
void ClearRuntimeError() {
  state.error = RuntimeErrorState{};
  state.exitCode = 0;
}

void Halt(std::uint16_t code) {
  state.exitCode = code;
  state.error = RuntimeErrorState{};
  throw HaltUnwind{};
}

void RunError(std::uint8_t number, CodeAddress at) {
  state.exitCode = number;
  state.error.addressSet = true;
  state.error.address = at;
  throw HaltUnwind{};
}

void AtProgramEnd(std::function<void()> hook) {
  state.endHooks.push_back(std::move(hook));
}

void SetStandardOutput(std::function<void(std::string_view)> writer) {
  state.standardOutput = std::move(writer);
}

void WriteStandardOutput(std::string_view text) {
  if (state.standardOutput) {
    state.standardOutput(text);
  } else {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
}

int RunProgram(const std::vector<std::string>& args, const std::function<void()>& body) {
  state = RuntimeState{};
  state.args = args;
  try {
    body();
    state.exitCode = 0;
  } catch (const HaltUnwind&) {
  }
  // The chain: take the current step, clear it, run it. A step that hands on
  // has made its predecessor current again; a Halt inside a step ends that
  // step and the loop goes on with whatever step is current then.
  while (state.exitProc != nullptr) {
    const ExitStep step = state.exitProc;
    state.exitProc = nullptr;
    try {
      step();
    } catch (const HaltUnwind&) {
    }
  }
  if (state.error.addressSet) {
    WriteStandardOutput("Runtime error " + std::to_string(state.exitCode) + " at " +
                        AddressText(state.error.address) + ".\r\n");
    // An error nobody reported (one in an exit step, after the program had
    // noted its own end) is the run's end as the log tells it.
    NoteRun("end", "run-time error");
    NoteRun("error", std::to_string(state.exitCode));
    NoteRun("at", AddressText(state.error.address));
  }
  for (auto& hook : state.endHooks) {
    try {
      hook();
    } catch (const HaltUnwind&) {
    }
  }
  const int code = state.exitCode & 0xFF;
  state.endHooks.clear();
  state.standardOutput = nullptr;
  // The sysop's account of the run comes last, when everything the run did
  // (the write-backs, the screen's dump) is known.
  FinishRunLog(static_cast<std::uint16_t>(code));
  return code;
}

std::uint16_t IOResult() {
  const std::uint16_t code = state.pendingIO;
  state.pendingIO = 0;
  return code;
}
std::uint16_t PendingIOError() {
  return state.pendingIO;
}
void SetIOError(std::uint16_t code) {
  state.pendingIO = code;
  state.pendingIOFile.clear();
}

void SetIOError(std::uint16_t code, std::string_view dosName) {
  state.pendingIO = code;
  state.pendingIOFile = std::string(dosName);
}
void CheckIO(CodeAddress at) {
  if (state.pendingIO != 0) {
    // The sysop's log names the file the error is about, as DOS knows it
    // and as Linux does.
    if (!state.pendingIOFile.empty()) {
      NoteRun("file", state.pendingIOFile);
      NoteRun("path", LinuxPathOf(state.pendingIOFile));
    }
    const auto code = static_cast<std::uint8_t>(IOResult());
    RunError(code, at);
  }
}

std::uint8_t FileMode() {
  return state.fileMode;
}
void SetFileModeByte(std::uint8_t mode) {
  state.fileMode = mode;
}

std::uint16_t ParamCount() {
  return state.args.empty() ? 0 : static_cast<std::uint16_t>(state.args.size() - 1);
}

Text ParamStr(std::uint16_t i) {
  if (i >= state.args.size()) return {};
  return Text(state.args[i]);
}

Text GetEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v ? Text(v) : Text();
}

namespace {
FixedMoment Now() {
  if (state.fixedClock) return *state.fixedClock;
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t t = system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  FixedMoment m;
  m.date = {static_cast<std::uint16_t>(tm.tm_year + 1900),
            static_cast<std::uint16_t>(tm.tm_mon + 1), static_cast<std::uint16_t>(tm.tm_mday),
            static_cast<std::uint16_t>(tm.tm_wday)};
  m.time = {static_cast<std::uint16_t>(tm.tm_hour), static_cast<std::uint16_t>(tm.tm_min),
            static_cast<std::uint16_t>(std::min(tm.tm_sec, 59)),
            static_cast<std::uint16_t>(ms / 10)};
  return m;
}
}  // namespace

DosDate GetDate() {
  return Now().date;
}
DosTime GetTime() {
  return Now().time;
}
void SetFixedClock(const FixedMoment& moment) {
  state.fixedClock = moment;
}
void ClearFixedClock() {
  state.fixedClock.reset();
}

void SleepMilliseconds(std::uint32_t ms) {
  if (state.sleepHook) {
    state.sleepHook(ms);
    return;
  }
  if (state.waitServer) {
    state.waitServer(ms);
    return;
  }
  // A signal ends the wait: the handlers are installed without SA_RESTART,
  // so nanosleep comes back with EINTR and the time left, and the caller
  // looks at the signal at once instead of after the wait.
  const int signalsBefore = EndSignalCount();
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    if (EndSignalCount() != signalsBefore) {
      return;
    }
  }
}
void SetSleepHook(std::function<void(std::uint32_t)> hook) {
  state.sleepHook = std::move(hook);
}
void SetWaitServer(std::function<void(std::uint32_t)> wait) {
  state.waitServer = std::move(wait);
}

void SetSignalAtWait(void (*check)()) {
  state.signalAtWait = check;
}
void SignalAtWait() {
  if (state.signalAtWait != nullptr) state.signalAtWait();
}

}  // namespace platform
