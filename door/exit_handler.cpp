#include "door/exit_handler.h"

#include <sys/stat.h>

#include <optional>
#include <span>
#include <string>

#include "comm/driver_table.h"
#include "comm/tick_timer.h"
#include "console/ansi_emulator.h"
#include "console/text_utils.h"
#include "door/flags.h"
#include "door/host_file.h"
#include "door/kit.h"
#include "door/output.h"
#include "door/startup.h"
#include "platform/base/signals.h"
#include "platform/dos/name.h"
#include "platform/dos/record_file.h"
#include "platform/dos/run_log.h"
#include "platform/pc/machine.h"
#include "platform/screen/text_screen.h"

namespace door {

namespace {

// Why a host file read at the start could not be opened for its write-back.
std::string WhyNotOpened(const platform::Text& name) {
  const std::string path = platform::LinuxPathOf(name.View());
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "it is gone (" + path + ")";
  if ((st.st_mode & 0222) == 0) return "it became read-only (" + path + ")";
  return "refused " + std::to_string(OpenAttempts) + " opens, held by another program (" + path +
         ")";
}

// Open mode 12h is set here, not left to the start-up: a start that ended
// before the host files were read may have set nothing. Each attempt takes
// the pending code, as the start-up's loop does, so a code left by the end
// of the run costs one attempt and no more.
void WriteBack(const platform::Text& name, std::span<const std::uint8_t> record,
               platform::CodeAddress writeSite, platform::CodeAddress closeSite,
               void (*beforeWrite)(), const platform::FileWitness& read, std::string_view logKey) {
  platform::RecordFile file;
  const bool opened = OpenHostFile(file, name.View(), record.size(), false);
  if (beforeWrite != nullptr) beforeWrite();
  if (!opened) {
    platform::NoteRun(logKey, "not written: " + WhyNotOpened(name));
    return;
  }
  // The name is looked up again at the end; what stands there now may not
  // be what was read (a file swapped for a link to another one meanwhile):
  // the caller's record is never written over a file it did not come from.
  if (read.Known() && !read.Sees(file)) {
    platform::NoteRun(logKey, "not written: " + platform::LinuxPathOf(name.View()) +
                                  " is no longer the file read at the start");
    file.Close();
    platform::IOResult();
    return;
  }
  // Looked at on this handle, which shuts everybody else out until the
  // close: a file that no longer holds what was read has been rewritten by
  // the host (or its sysop's tool) meanwhile, and the door's copy is the
  // older one. Written over it, the host's change would be lost; the
  // door's own change (the time left) is the one to go.
  if (!read.StillHolds(file)) {
    platform::NoteRun(logKey, "not written: " + platform::LinuxPathOf(name.View()) +
                                  " was changed by another program during the run: its bytes "
                                  "are kept");
    file.Close();
    platform::IOResult();
    return;
  }
  // Told as not written until the close has gone through: a failed write
  // ends the run from inside the error test.
  platform::NoteRun(logKey, "not written: the write failed");
  file.Write(record);
  platform::CheckIO(writeSite);
  file.Close();
  platform::CheckIO(closeSite);
  platform::NoteRun(logKey, "written");
}

void UpdateTimeLeft() {
  if (Flags().TimeTracking != 0) KitDoorInfo().SetTimeLeft(MinutesLeft());
}

platform::Text Rule(std::string_view label, std::size_t before, std::size_t after) {
  platform::Text line("  ");
  for (std::size_t i = 0; i < before; ++i) line.Append('\xC4');
  line.Append(label);
  for (std::size_t i = 0; i < after; ++i) line.Append('\xC4');
  return line;
}

const char* ErrorMessage(std::uint8_t n);

// The run-time error as the sysop's log tells it: the number, the run
// time's text and the address of the operation (the file it was about is
// noted by the error test itself).
void NoteRuntimeError(std::uint8_t number) {
  platform::NoteRun("end", "run-time error");
  platform::NoteRun("error", std::to_string(number));
  platform::NoteRun("text", ErrorMessage(number));
  platform::NoteRun("at", platform::AddressText(platform::ErrorState().address));
}

void ReportRuntimeError() {
  SetColor(7, 0);
  ClearScreen();
  SendNewLine();
  SendNewLine();
  SendNewLine();
  SendLine("  * ZELTRA has trapped a runtime error.");
  SendNewLine();
  SendLine("  This is NOT a ZELTRA error, ZELTRA is just reporting the error so");
  SendLine("  you may inform the author of the error or take precautions not to");
  SendLine("  let an error in a door ruine your bbs.");
  SendNewLine();
  SendLine(Rule("[ ERROR INFORMATION ]", 7, 37));
  const auto number = static_cast<std::uint8_t>(platform::ExitCode() & 0xFF);
  NoteRuntimeError(number);
  RuntimeErrorLine(number);
  SendLine(Rule("", 65, 0));
  SendNewLine();
  platform::ClearRuntimeError();
  SendNewLine();
}

// Characters the driver still holds for sending: its own count, whichever
// driver it is (a FOSSIL keeps its buffer to itself, the record's counts
// are the UART driver's).
std::uint16_t Unsent(comm::PortRef port) {
  std::uint16_t receiveFree = 0, transmitFree = 0, receiveUsed = 0, transmitUsed = 0;
  comm::Drivers().BufferStatus(port, receiveFree, transmitFree, receiveUsed, transmitUsed);
  return transmitUsed;
}

bool AllLeft(comm::PortRef port) {
  return Unsent(port) == 0 && comm::TransmitterEmpty(port);
}

// What the caller has not received yet is worth waiting for as long as the
// line is there and moving: the time-out counts from the last character
// that left, so a slow line is drained whole and only a line that has
// stopped (flow held, or gone) is given up on. An empty buffer is not yet an
// empty line: up to 16 characters sit in the chip's transmit FIFO and one in
// its shift register, and the close switches the FIFO off, which empties
// it; the line is done when the transmitter says it is empty.
void DrainWhileMoving(comm::PortRef port) {
  comm::TickTimer timer;
  comm::StartTimer(timer, DrainIdleTicks);
  // After a signal to end, what is still queued gets about a second to
  // leave, moving or not; a second signal says not to wait at all.
  comm::TickTimer signalled;
  bool signalSeen = false;
  std::uint16_t waiting = Unsent(port);
  if (platform::RunLogDebug() && !AllLeft(port)) {
    platform::NoteRunDebug("drain: waiting for the caller to take the last " +
                           std::to_string(waiting) + " bytes and the line's queue");
  }
  while (!AllLeft(port) && comm::CarrierDetected(port) && !comm::WaitExpired(port, timer)) {
    if (platform::EndSignalCount() != 0) {
      if (!signalSeen) comm::StartTimer(signalled, SignalDrainTicks);
      signalSeen = true;
      if (platform::EndSignalCount() > 1 || comm::WaitExpired(port, signalled)) break;
    }
    const std::uint16_t now = Unsent(port);
    if (now < waiting) {
      waiting = now;
      comm::StartTimer(timer, DrainIdleTicks);
    }
    YieldTimeSlice();
  }
}

// ---- the hold at the end ----

struct EndHoldState {
  std::uint16_t seconds = 0;
};
EndHoldState endHold;

// A key on the local keyboard, taken, through the BIOS (INT 16h): function
// 01h clears ZF when one waits, function 00h takes it. A PC without the
// service leaves the registers as they were: no key.
bool LocalKeyTaken() {
  platform::Registers regs;
  regs.ax = 0x0100;
  regs.zero = true;
  platform::Intr(0x16, regs);
  if (regs.zero) return false;
  regs.ax = 0x0000;
  platform::Intr(0x16, regs);
  return true;
}

// What the caller typed while the screen was drawn is no answer to the
// hold: what has reached the line by now is taken and dropped.
void DiscardTypedAhead(comm::PortRef port) {
  YieldTimeSlice();
  std::uint8_t ch = 0;
  while (comm::Drivers().CharAvailable(port)) comm::Drivers().ReceiveChar(port, ch);
  (void)LocalKeyTaken();
}

// How the hold ended, for the log; nothing while it goes on. A signal ends
// it as a signal ends the run (99, the lost carrier's report), without a new
// end inside the exit handler; a caller who hangs up now had the screen,
// and the exit code stays.
std::optional<std::string> HoldEnded(comm::PortRef port, const comm::TickTimer& timer) {
  if (comm::Drivers().CharAvailable(port)) return "the caller's key";
  if (LocalKeyTaken()) return "a local key";
  if (!comm::CarrierDetected(port)) return "the caller hung up, after the screen had left";
  if (platform::EndSignalCount() != 0) {
    ReportSignalEnd();
    platform::SetExitCode(99);
    return "a signal";
  }
  if (comm::WaitExpired(port, timer)) return std::to_string(endHold.seconds) + " s, no key";
  return std::nullopt;
}

// After the drain, before the input is thrown away: the screen the caller
// has got stays up for a key, or for the time the setting gives. The drop
// file was written back before, so none of this time is charged.
void HoldTheScreen(comm::PortRef port) {
  if (endHold.seconds == 0 || platform::EndSignalCount() != 0 || !comm::CarrierDetected(port)) {
    return;
  }
  DiscardTypedAhead(port);
  platform::NoteRunDebug("hold: the caller's screen waits up to " +
                         std::to_string(endHold.seconds) + " s for a key");
  comm::TickTimer timer;
  // 18.2 ticks a second, rounded up.
  comm::StartTimer(timer, (std::int32_t{endHold.seconds} * 182 + 9) / 10);
  for (;;) {
    if (const std::optional<std::string> ended = HoldEnded(port, timer)) {
      platform::NoteRun("hold", *ended);
      return;
    }
    YieldTimeSlice();
  }
}

// After the drain: a caller who hung up before the screen had left did not
// get it, and the host hears so, as from a carrier lost while sending; so
// does a host whose signal to end cut the drain short of the caller's having
// it all. The rest of the exit goes on; only the exit code and the log's
// account change.
void NoteWhatWasNotTaken(comm::PortRef port) {
  if (AllLeft(port)) return;
  if (!comm::CarrierDetected(port)) {
    ReportCarrierLost();
  } else if (platform::EndSignalCount() != 0) {
    ReportSignalEnd();
  } else {
    return;
  }
  platform::SetExitCode(99);
}

void ShutPort() {
  auto& flags = Flags();
  // A port that failed to open is not there to drain, flush or close.
  if (flags.DoorPort == nullptr) return;
  if (comm::CarrierDetected(flags.DoorPort)) {
    DrainWhileMoving(flags.DoorPort);
    NoteWhatWasNotTaken(flags.DoorPort);
  }
  HoldTheScreen(flags.DoorPort);
  comm::FlushInput(flags.DoorPort);
  comm::Drivers().ClosePort(flags.DoorPort);
  flags.CarrierWatch = 0;
}

const char* ErrorClass(std::uint8_t n) {
  if (n >= 1 && n <= 99) return "DOS ERROR";
  if (n >= 100 && n <= 149) return "I/O ERROR";
  if (n >= 150 && n <= 199) return "CRITICAL ERROR";
  if (n >= 200 && n <= 249) return "FATAL ERROR";
  return "UNKNOWN ERROR";
}

const char* ErrorMessage(std::uint8_t n) {
  switch (n) {
    case 2:
      return "File not found";
    case 3:
      return "Path not found";
    case 4:
      return "Too many open files";
    case 5:
      return "File access denied";
    case 6:
      return "Bad file handle";
    case 12:
      return "Bad file access code";
    case 15:
      return "Bad drive number";
    case 16:
      return "Can't remove current dir";
    case 17:
      return "Can't rename across drives";
    case 100:
      return "Disk read error, read past eof on Typed File";
    case 101:
      return "Disk write error";
    case 102:
      return "File not assigned";
    case 103:
      return "File not open";
    case 104:
      return "File not open for input";
    case 105:
      return "File not open for output";
    case 106:
      return "Bad numeric format";
    case 150:
      return "Disk is write-protected";
    case 151:
      return "Unknown diskette unit";
    case 152:
      return "Drive not ready";
    case 153:
      return "Unknown command";
    case 154:
      return "CRC error in data";
    case 155:
      return "Bad drive request structure length";
    case 156:
      return "Disk seek error";
    case 157:
      return "Unknown diskette type";
    case 158:
      return "Sector not found";
    case 159:
      return "Printer out of paper";
    case 160:
      return "Device write fault";
    case 161:
      return "Device read fault";
    case 162:
      return "Hardware failure";
    case 200:
      return "Division by zero";
    case 201:
      return "Range check";
    case 202:
      return "Stack overflow";
    case 203:
      return "Heap overflow (Not enough memory to run)";
    case 204:
      return "Bad pointer operation";
    case 205:
      return "Floating point overflow";
    case 206:
      return "Floating point underflow";
    case 207:
      return "Bad floating point operation";
    default:
      return "Unkown.";
  }
}

}  // namespace

void DoorExitHandler() {
  auto& flags = Flags();
  // From here on a Halt (lost carrier, a failed write-back) goes straight
  // to the next step, and this handler is not entered twice.
  platform::SetExitProc(flags.SavedExitStep);
  // A failed write of the drop file ends this handler there: the log says
  // why the node configuration was then not written.
  if (flags.NodeConfigLoaded != 0) {
    platform::NoteRun("config", "not written: the run ended at the drop file's write-back");
  }
  if (flags.DoorInfoLoaded != 0) {
    WriteBack(DoorInfoFileName(), KitDoorInfo().Bytes(), exit_address::DoorInfoWrite,
              exit_address::DoorInfoClose, UpdateTimeLeft, StartUp().DoorInfoRead, "dropfile");
  }
  if (flags.NodeConfigLoaded != 0) {
    WriteBack(NodeConfigFileName(), KitNodeConfig().Bytes(), exit_address::NodeConfigWrite,
              exit_address::NodeConfigClose, nullptr, StartUp().NodeConfigRead, "config");
  }
  if (flags.ReportRuntimeErrors != 0 && platform::ErrorState().addressSet) ReportRuntimeError();
  if (flags.LocalMode == 0) ShutPort();
  platform::SetFileModeByte(2);
  platform::TextScreen& screen = platform::Screen();
  if (flags.SavedVideoMode != screen.VideoMode()) screen.SetTextMode(flags.SavedVideoMode);
  console::CurrentAttribute() = flags.SavedTextAttr;
  console::SilenceBell();
  platform::Registers regs;
  regs.ax = 0x0100;  // set cursor type: underline, scan lines 6 to 7
  regs.cx = 0x0607;
  platform::Intr(0x10, regs);
}

void SetEndHold(std::uint16_t seconds) {
  endHold.seconds = seconds;
}

void FatalExit(std::string_view message, std::uint8_t code) {
  std::string_view end = message;
  while (end.ends_with('.')) end.remove_suffix(1);
  platform::NoteRun("end", end);
  std::string text = "\r\n";
  text.append(message);
  text += "\x07\r\n";
  text += "Error code: " + std::to_string(code) + "\r\n";
  platform::WriteStandardOutput(text);
  platform::Halt(code);
}

std::int16_t MinutesLeft() {
  const auto& flags = Flags();
  const platform::DosTime now = platform::GetTime();
  int elapsed = (now.hour - flags.StartHour) * 60 + (now.minute - flags.StartMinute);
  // A clock behind the start time has passed midnight, from whatever hour:
  // the caller never gains time by staying late.
  if (elapsed < 0) elapsed += 24 * 60;
  return static_cast<std::int16_t>(flags.TimeLeftAtStart - elapsed);
}

void RuntimeErrorLine(std::uint8_t number) {
  std::string line = "  ";
  line += ErrorClass(number);
  line += ": ";
  line += ErrorMessage(number);
  line += " at ";
  line += platform::AddressText(platform::ErrorState().address);
  SendLine(line);
}

}  // namespace door
