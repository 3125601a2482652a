// The language run time the door was written against: the chain of exit
// steps, Halt and run-time errors, the pending I/O error, the DOS open mode,
// the command line, the environment and the DOS clock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/counted_string.h"

namespace platform {

// ---- exit steps ------------------------------------------------------------

// One current exit step. A module installs its step in front of the previous
// one by remembering ExitProc() and setting its own; the step hands on by
// making the remembered step current again before it returns.
using ExitStep = void (*)();
ExitStep ExitProc();
void SetExitProc(ExitStep step);

// The exit code that stands; Halt sets it, an exit step may read it and,
// as the run time's ExitCode variable allows, change it.
std::uint16_t ExitCode();
void SetExitCode(std::uint16_t code);

// Where a run-time error happened. The PC's run time reports a segment:offset
// of the failing call; here every call site that can fail has its own stable
// pseudo address (listed in the sysop's guide), so a report names the operation.
struct CodeAddress {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
};
constexpr bool operator==(CodeAddress a, CodeAddress b) {
  return a.segment == b.segment && a.offset == b.offset;
}
// As every report writes it: "SSSS:OOOO" in upper-case hex.
std::string AddressText(CodeAddress at);

// The run-time error state: set by RunError, empty for any other end.
struct RuntimeErrorState {
  bool addressSet = false;
  CodeAddress address;
};
const RuntimeErrorState& ErrorState();
// An exit handler that reported the error itself clears the address, so the
// run time does not print its own message.
void ClearErrorAddress();
// Clears the whole error state: the error number (the exit code that
// stands) becomes 0 and the address empty.
void ClearRuntimeError();

// Ends the program from anywhere: unwinds to RunProgram, which runs the exit
// steps. Inside an exit step it ends that step and the chain goes on. A Halt
// is no run-time error: it clears the error address, so an exit step that
// ends the program with its own code after a run-time error leaves no
// "Runtime error" message behind.
[[noreturn]] void Halt(std::uint16_t code);
// Sets the error number and address, then halts with the number as exit code.
[[noreturn]] void RunError(std::uint8_t number, CodeAddress at);

// Hooks the platform runs after the last exit step, whatever the end (the
// screen dump, the mirror's last frame). They run in installation order.
void AtProgramEnd(std::function<void()> hook);

// Runs one program from a fresh run time: resets the run time's state, calls
// body, then runs the exit-step chain and the program-end hooks, prints
// "Runtime error N at SSSS:OOOO." when an error address is still set, and
// returns the exit code (low 8 bits). Never throws the Halt unwinding out.
int RunProgram(const std::vector<std::string>& args, const std::function<void()>& body);

// Where the run time's own messages and "standard output" texts go: the
// platform's text screen installs a writer when it runs; otherwise stdout.
void SetStandardOutput(std::function<void(std::string_view)> writer);
void WriteStandardOutput(std::string_view text);

// ---- pending I/O error -----------------------------------------------------

// Takes the pending file error code and clears it (IOResult).
std::uint16_t IOResult();
// The pending code without taking it.
std::uint16_t PendingIOError();
// Leaves a code pending (a failed operation replaces what was pending).
void SetIOError(std::uint16_t code);
// The same for an operation on a file: the error test that turns the code
// into a run-time error names the file in the run's log line.
void SetIOError(std::uint16_t code, std::string_view dosName);
// The error test: a pending code becomes a run-time error at this site.
void CheckIO(CodeAddress at);

// ---- DOS open mode ---------------------------------------------------------

// Bits 0-2 access (0 read, 1 write, 2 read/write), bits 4-6 sharing
// (0 compatibility, 1 deny all, 2 deny write, 3 deny read, 4 deny none).
// Every later open of a record file uses it; 2 at program start.
std::uint8_t FileMode();
void SetFileModeByte(std::uint8_t mode);

// ---- command line and environment ----------------------------------------

std::uint16_t ParamCount();
// Parameter i (1-based); an empty text beyond ParamCount. Cut to 255.
Text ParamStr(std::uint16_t i);
// Value of an environment variable; empty when it is not set. Cut to 255.
Text GetEnv(std::string_view name);

// ---- DOS clock -------------------------------------------------------------

struct DosDate {
  std::uint16_t year = 1980, month = 1, day = 1, dayOfWeek = 2;
};
struct DosTime {
  std::uint16_t hour = 0, minute = 0, second = 0, hundredths = 0;
};
DosDate GetDate();
DosTime GetTime();

// Tests fix the clock in-process: while a fixed moment is set, GetDate and
// GetTime answer it. Cleared with ClearFixedClock, and by RunProgram: every
// program starts on the system clock.
struct FixedMoment {
  DosDate date;
  DosTime time;
};
void SetFixedClock(const FixedMoment& moment);
void ClearFixedClock();

// Milliseconds of real time waited (the console's Delay, DOS's sharing
// retries); a signal to end cuts the wait short.
void SleepMilliseconds(std::uint32_t ms);
// Tests make Delay instantaneous; the program sleeps for real, and RunProgram
// starts every program without a hook.
void SetSleepHook(std::function<void(std::uint32_t)> hook);
// How the program's waits spend their time: the board serves the PC
// meanwhile, so that its chips go on sending what the program has already
// handed them, as a PC's interrupts went on while DOS waited. Without one
// the process just sleeps. RunProgram starts every program without one.
void SetWaitServer(std::function<void(std::uint32_t)> wait);

// What a signal to end does at the run time's waits (the sharing retries),
// as at the program's idle points: the door ends its run there while it
// runs, and lets the wait go on once its end is under way. Without a check
// the wait just ends. RunProgram starts every program without one.
void SetSignalAtWait(void (*check)());
// Called by a wait that finds a signal to end has come: runs the check.
void SignalAtWait();

}  // namespace platform
