#include "platform/dos/run_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "platform/base/settings.h"
#include "platform/base/signals.h"
#include "platform/dos/own_files.h"
#include "platform/dos/runtime.h"

namespace platform {

namespace {

using Steady = std::chrono::steady_clock;

struct RunLogState {
  bool started = false;
  LogTarget target;
  std::string time;
  Steady::time_point start;
  std::vector<std::pair<std::string, std::string>> fields;
  std::vector<std::pair<std::string, std::string>> shownNames;
  bool writeFailed = false;  // a line could not be written: told once
};
RunLogState state;
// Not part of a run's fields: it holds from the board's start until the
// next start says otherwise.
bool stderrIsCallers = false;

// The fields a sysop looks for first, in the order the line gives them;
// any other field follows them, in the order it was noted.
constexpr std::string_view Order[] = {
    "time",    "node",     "caller",  "mode",   "why",      "user",   "link",    "listen",
    "term",    "term-why", "end",     "error",  "text",     "at",     "file",    "path",
    "setting", "value",    "problem", "signal", "dropfile", "config", "warning", "sent"};

// The fields whose values name files.
constexpr std::string_view NamingFiles[] = {"why",      "file",   "path",
                                            "dropfile", "config", "sharing_waited"};

// A field's value as the line shows it: in the fields that name files, the
// run's own names given as the host's.
std::string Shown(std::string_view key, std::string value) {
  if (std::find(std::begin(NamingFiles), std::end(NamingFiles), key) == std::end(NamingFiles)) {
    return value;
  }
  for (const auto& [from, to] : state.shownNames) {
    for (std::size_t at = value.find(from); at != std::string::npos;
         at = value.find(from, at + to.size())) {
      value.replace(at, from.size(), to);
    }
  }
  return value;
}

// ISO 8601 with the offset from UTC, as the local clock reads now.
std::string LocalTimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char text[40];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &tm);
  std::string out(text, n);
  // strftime gives +0100; the standard's extended form is +01:00.
  if (out.size() >= 5) out.insert(out.size() - 2, ":");
  return out;
}

// A line to the log's own place (syslog adds its own name to it).
void WriteLine(const std::string& line, int priority = LOG_INFO) {
  if (state.target.syslog) {
    ::openlog("kelvarin", LOG_PID, LOG_USER);
    ::syslog(priority, "%s", line.c_str());
    ::closelog();
    return;
  }
  if (state.target.fd < 0) return;
  // One write of the whole line: with O_APPEND, nodes sharing a log never
  // interleave their lines.
  const std::string whole = "kelvarin: " + line + "\n";
  const ssize_t n = ::write(state.target.fd, whole.data(), whole.size());
  if (n == static_cast<ssize_t>(whole.size())) return;
  // A full disk, a file-size limit: the account is not lost without a
  // word. The sysop hears of it once, on stderr where that is neither the
  // caller's nor the log itself, and syslog gets what could not be written.
  const std::string why = n < 0 ? std::strerror(errno) : "only part of it was written";
  ::openlog("kelvarin", LOG_PID, LOG_USER);
  if (!state.writeFailed) {
    state.writeFailed = true;
    const std::string report =
        "the log line could not be written to " + state.target.name + ": " + why;
    if (!stderrIsCallers && state.target.fd != 2) {
      const std::string message = "kelvarin: " + report + "\n";
      (void)!::write(2, message.data(), message.size());
    }
    ::syslog(LOG_ERR, "%s", report.c_str());
  }
  ::syslog(priority, "%s", line.c_str());
  ::closelog();
}

}  // namespace

void SysopWarning(std::string_view text) {
  SysopMessage(text);
  NoteRunWarning(text);
}

void SysopMessage(std::string_view text) {
  if (!stderrIsCallers) {
    const std::string line = "kelvarin: " + EscapeControls(text) + "\n";
    std::fflush(stderr);
    (void)!::write(2, line.data(), line.size());
    return;
  }
  // Before the log has a place, syslog is the one place that is never the
  // caller's.
  if (!state.started) {
    ::openlog("kelvarin", LOG_PID, LOG_USER);
    ::syslog(LOG_NOTICE, "%s", EscapeControls(text).c_str());
    ::closelog();
    return;
  }
  if (state.target.fd != 2) WriteLine(EscapeControls(text), LOG_NOTICE);
}

void SetStderrIsCallersLine(bool callers) {
  stderrIsCallers = callers;
}

std::string LogValue(std::string_view value) {
  if (!value.empty() && value.find_first_of(" \"\\") == std::string_view::npos) {
    return EscapeControls(value);
  }
  std::string quoted;
  for (const char c : value) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return '"' + EscapeControls(quoted) + '"';
}

namespace {

// Why an open log file, or the file a link at its name leads to, is not one
// the door may append the callers' names to.
std::optional<std::string> FileProblem(const struct stat& st, bool throughLink) {
  const std::string what = throughLink ? "is a symbolic link to a file that " : "";
  if (!S_ISREG(st.st_mode)) {
    return throughLink ? what + "is not a regular file" : std::string("is not a regular file");
  }
  if (st.st_uid != ::geteuid()) {
    return (throughLink ? what + "belongs" : std::string("belongs")) + " to another user (uid " +
           std::to_string(st.st_uid) + ") than the door's";
  }
  if ((st.st_mode & 022) != 0) {
    return (throughLink ? what + "can" : std::string("can")) +
           " be written by group or others (chmod go-w)";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> LogFileProblem(const std::string& path) {
  const NamedFile named = LookAtName(path);
  if (!named.exists) return std::nullopt;
  if (named.problem) return named.problem;
  return FileProblem(named.st, named.link);
}

int OpenLogFile(const std::string& path, std::string& why) {
  // Looked at first, for a plain answer; the descriptor is checked again,
  // for what is planted in between.
  if (const auto problem = LogFileProblem(path)) {
    why = *problem;
    return -1;
  }
  struct stat named {};
  const bool link = ::lstat(path.c_str(), &named) == 0 && S_ISLNK(named.st_mode);
  const int fd = ::open(
      path.c_str(),
      O_WRONLY | O_APPEND | O_CREAT | (link ? 0 : O_NOFOLLOW) | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    why = errno == ELOOP ? "is a symbolic link"
                         : "cannot be opened: " + std::string(std::strerror(errno));
    return -1;
  }
  struct stat st {};
  const std::optional<std::string> problem =
      ::fstat(fd, &st) != 0 ? std::optional<std::string>("is not a regular file")
                            : FileProblem(st, link);
  if (problem) {
    ::close(fd);
    why = *problem;
    return -1;
  }
  return fd;
}

void StartRunLog(const LogTarget& target) {
  if (state.started && state.target.ownFd && state.target.fd >= 0) ::close(state.target.fd);
  state = RunLogState{};
  state.started = true;
  state.target = target;
  state.time = LocalTimeText();
  state.start = Steady::now();
}

bool RunLogStarted() {
  return state.started;
}

void NoteRun(std::string_view key, std::string_view value) {
  if (!state.started) return;
  for (auto& [k, v] : state.fields) {
    if (k == key) {
      v = std::string(value);
      return;
    }
  }
  state.fields.emplace_back(std::string(key), std::string(value));
}

void ShowNameAs(std::string from, std::string to) {
  if (!state.started || from.empty()) return;
  state.shownNames.emplace_back(std::move(from), std::move(to));
}

void NoteRunWarning(std::string_view text) {
  const std::string before = RunNote("warning");
  NoteRun("warning", before.empty() ? std::string(text) : before + "; " + std::string(text));
}

std::string RunNote(std::string_view key) {
  for (const auto& [k, v] : state.fields) {
    if (k == key) return v;
  }
  return {};
}

bool RunLogDebug() {
  return state.started && state.target.debug;
}

void NoteRunDebug(std::string_view text) {
  if (!RunLogDebug()) return;
  WriteLine("debug " + EscapeControls(text));
}

std::string RunLogLine(std::uint16_t exitCode) {
  std::string line = "time=" + state.time;
  const auto add = [&line](std::string_view key, std::string_view value) {
    line += ' ';
    line += key;
    line += '=';
    line += LogValue(Shown(key, std::string(value)));
  };
  for (const std::string_view key : Order) {
    for (const auto& [k, v] : state.fields) {
      if (k == key && key != "time") add(k, v);
    }
  }
  for (const auto& [k, v] : state.fields) {
    if (std::find(std::begin(Order), std::end(Order), k) == std::end(Order)) add(k, v);
  }
  add("exit", std::to_string(exitCode));
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - state.start).count();
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%lld.%03llds", static_cast<long long>(elapsed / 1000),
                static_cast<long long>(elapsed % 1000));
  add("duration", seconds);
  return line;
}

void FinishRunLog(std::uint16_t exitCode) {
  if (!state.started) return;
  // However the run ended, a signal that came is part of its story.
  if (EndSignalCount() != 0 && RunNote("signal").empty()) NoteRun("signal", EndSignalName());
  WriteLine(RunLogLine(exitCode));
  if (state.target.ownFd && state.target.fd >= 0) ::close(state.target.fd);
  state = RunLogState{};
}

void SettingError(std::string_view name, std::string_view value, std::string_view why) {
  NoteRun("end", "setting-error");
  NoteRun("setting", name);
  NoteRun("value", value);
  NoteRun("problem", why);
  // The value is the sysop's or a script's, and may hold anything: the
  // message shows its control bytes escaped, so it cannot drive the
  // terminal, and never goes to the caller.
  std::string text(name);
  text += '=';
  text += value;
  text += ": ";
  text += why;
  SysopMessage(text);
  Halt(1);
}

}  // namespace platform
