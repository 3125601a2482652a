// The run's account for the sysop: one line per run, written when the
// program ends however it ends, so that a node running headless never ends
// without a word. The door and the program fill its fields as they learn
// them (the node, the caller, local or remote and why, how the run ended,
// which host records were written back); the run time writes the line at
// the very end of the program, with the exit code and the duration.
//
// The line is greppable: a fixed prefix, then key=value fields in a fixed
// order; a value with a space or a quote is quoted, and control bytes are
// shown as \xHH, so nothing a caller or a host file holds can drive the
// terminal the log is read on.
//
//   kelvarin: time=2026-12-24T07:30:00+01:00 node=1 caller="Jo Caller"
//   mode=remote link=COM1:tcp-listen:0.0.0.0:2323 end=normal exit=0 ...
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Where the line goes.
struct LogTarget {
  int fd = -1;          // a file the program opened for appending, or 2 (stderr)
  bool ownFd = false;   // the log closes it at the end
  bool syslog = false;  // through syslog(3) instead
  bool debug = false;   // also a line per file opened and per setting taken
  std::string name;     // where that is, in words (for --check and the sysop's guide)
};

// Opens path for appending as a log: created owner-only when missing, never
// on a FIFO or device (which could hold the door or swallow the lines).
// A file that is there must be the door's user's own and written by nobody
// else (not writable by group or others): the callers' names go into it. A
// symbolic link at the name is followed only when the link and the file it
// leads to are both the door's user's (a link planted by anybody else is
// refused). The descriptor, or -1 with the reason in why.
int OpenLogFile(const std::string& path, std::string& why);
// Why what is at path now may not be the log (as OpenLogFile refuses it);
// nothing when it may, or when nothing is there yet.
std::optional<std::string> LogFileProblem(const std::string& path);

// The run's line starts: its fields are cleared and its time is taken.
void StartRunLog(const LogTarget& target);
// Whether a run's line is kept (StartRunLog was called for this run).
bool RunLogStarted();
// Sets a field; a field noted again keeps its place and takes the new value.
void NoteRun(std::string_view key, std::string_view value);
// A name the run's line shows as another: a run that reaches the host's
// files through a directory of its own (links made for the run, gone when
// anybody reads the line) names the host's files instead. In the fields that
// name files (why, file, path, the write-backs' and the file last waited
// for), each from is replaced by its to, in the order they were given.
void ShowNameAs(std::string from, std::string to);
// Adds text to the run's warning field ("; " between warnings).
void NoteRunWarning(std::string_view text);
// The value noted for key, or "" when none was.
std::string RunNote(std::string_view key);
// At level debug, writes a line of its own at once ("kelvarin: debug ...").
void NoteRunDebug(std::string_view text);
bool RunLogDebug();

// The line as it would be written now, for an exit code (tests, --check).
std::string RunLogLine(std::uint16_t exitCode);
// Writes the line, once, and forgets the run. The run time calls it last
// thing in every program run; without StartRunLog it does nothing.
void FinishRunLog(std::uint16_t exitCode);

// A message for the sysop ("kelvarin: " and the text, control bytes
// escaped): on stderr, unless stderr is the caller's line (an inetd-style
// start hands the caller's socket over as all three), where it goes to the
// log's file or syslog instead (syslog before the log is started), and
// nowhere when the log has neither. Never to the caller.
void SysopMessage(std::string_view text);
// Something the sysop asked for that the run cannot have: said as a
// message and in the log's warning field, and the run goes on without it.
void SysopWarning(std::string_view text);
// Told by the program's start, before its first message can go astray.
void SetStderrIsCallersLine(bool callers);

// Reports "kelvarin: NAME=VALUE: WHY" on stderr (control bytes escaped),
// notes it in the run's log line, and ends the program with exit code 1
// (through Halt, so the exit steps still run).
[[noreturn]] void SettingError(std::string_view name, std::string_view value, std::string_view why);

// A value as the log shows it: bare when it has no space, quote or
// backslash, else in double quotes with " and \ escaped; control bytes as
// \xHH either way.
std::string LogValue(std::string_view value);

}  // namespace platform
