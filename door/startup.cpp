#include "door/startup.h"

#include <algorithm>
#include <string>

#include "console/ansi_emulator.h"
#include "console/text_utils.h"
#include "door/exit_handler.h"
#include "door/flags.h"
#include "door/host_file.h"
#include "door/kit.h"
#include "door/pipe_codes.h"
#include "door/port_opening.h"
#include "platform/base/cp437.h"
#include "platform/dos/name.h"
#include "platform/dos/record_file.h"
#include "platform/dos/run_log.h"
#include "platform/dos/runtime.h"
#include "platform/screen/text_screen.h"

namespace door {

namespace {

StartUpState state;

void Out(std::string_view text) {
  platform::WriteStandardOutput(text);
}
void OutLine(std::string_view text) {
  Out(text);
  Out("\r\n");
}

char UpperSwitch(const platform::Text& parameter) {
  const auto c = static_cast<char>(parameter.At(1));
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Why a host file the door looked for was not read: gone, or there but
// refused (held by another program, read-only).
std::string NotRead(const platform::Text& name) {
  const std::string path = platform::LinuxPathOf(name.View());
  const bool there = console::FileExists(name.View());
  return std::string(name.View()) + (there ? " could not be opened at " : " not found at ") + path;
}

// The sysop's log learns what the start-up decided: the node, the caller
// and whether the door works remotely, and why not.
void NoteStart() {
  const auto& flags = Flags();
  platform::NoteRun("node", std::to_string(flags.NodeNumber));
  if (flags.DoorInfoLoaded != 0) {
    // The name is CP437, as the host wrote it; the log is read as UTF-8.
    const platform::Text userName = KitDoorInfo().UserName();
    std::string name;
    for (const char c : userName.View()) {
      name += platform::Cp437Utf8(static_cast<std::uint8_t>(c));
    }
    platform::NoteRun("caller", name);
  }
  if (flags.LocalMode == 0) {
    platform::NoteRun("mode", "remote");
    return;
  }
  platform::NoteRun("mode", "local");
  if (flags.DoorInfoLoaded == 0) {
    platform::NoteRun("why", NotRead(DoorInfoFileName()));
  } else if (flags.NodeConfigLoaded == 0) {
    platform::NoteRun("why", NotRead(NodeConfigFileName()));
  } else if (KitDoorInfo().LocalFlag() != 0) {
    platform::NoteRun("why", "the drop file says so");
  } else {
    platform::NoteRun("why", "-L was given");
  }
}

}  // namespace

StartUpState& StartUp() {
  return state;
}
void ResetStartUp() {
  state = StartUpState{};
}

void DoorStartUp() {
  auto& flags = Flags();
  // First of all, so that however the program ends from here on, the
  // records go back to the host and the screen is put back.
  flags.SavedExitStep = platform::ExitProc();
  platform::SetExitProc(DoorExitHandler);
  flags.SavedTextAttr = console::CurrentAttribute();
  flags.SavedVideoMode = static_cast<std::uint8_t>(platform::Screen().VideoMode() & 0xFF);
  ProcessCommandLine();
  // The door works remotely only when both host files were read.
  if (flags.DoorInfoLoaded == 0 || flags.NodeConfigLoaded == 0) {
    flags.LocalMode = 1;
    flags.CarrierWatch = 0;
  }
  NoteStart();
  if (flags.LocalMode != 0) {
    flags.CarrierWatch = 0;
  } else {
    OpenDoorPort();
  }
  if (flags.NodeConfigLoaded == 0) {
    // Stored with the closing "m": pipe codes 51-54 and @X codes 91-94 put
    // these strings in as they stand, and without it the next character
    // sent would be taken as the end of the sequence.
    auto colour = [](std::uint8_t c) {
      platform::Text text(ForegroundText(c));
      text.Append('m');
      return platform::CountedString<10>(text);
    };
    auto& config = KitNodeConfig();
    config.SetColourString1(colour(7).View());
    config.SetColourString2(colour(9).View());
    config.SetColourString3(colour(15).View());
    config.SetColourString4(colour(1).View());
  }
}

void ProcessCommandLine() {
  auto& flags = Flags();
  const std::uint16_t count = platform::ParamCount();
  if (count >= flags.FirstSwitchIndex) {
    for (std::uint16_t i = flags.FirstSwitchIndex; i <= count; ++i) {
      state.ParameterText = platform::ParamStr(i);
      const platform::Text& p = state.ParameterText;
      if (p.Length() < 2 || (p.At(0) != '/' && p.At(0) != '-')) CommandLineError(2, {});
      switch (UpperSwitch(p)) {
        case '?':
          ShowHelp();
        case 'D':
          flags.DirectWrites = 0;
          break;
        case 'N':
          ParseNodeSwitch();
          break;
        case 'Q':
          flags.QuietMode = 1;
          break;
        default:
          break;
      }
    }
  }

  platform::Text directory = GetEnvironment("PCEXPRESS");
  if (!directory.Empty() && directory.At(directory.Length() - 1) != '\\') directory.Append('\\');
  flags.BbsDirectory = platform::CountedString<79>(directory);

  ReadDoorInfoFile();
  ReadNodeConfigFile();

  // After the host files, so these override what the door information file
  // said; every parameter already passed the form test of the first pass.
  if (count >= flags.FirstSwitchIndex) {
    for (std::uint16_t i = flags.FirstSwitchIndex; i <= count; ++i) {
      state.ParameterText = platform::ParamStr(i);
      switch (UpperSwitch(state.ParameterText)) {
        case 'A':
          flags.AnsiEnabled = 0;
          break;
        case 'C':
          flags.CarrierWatch = 0;
          break;
        case 'L':
          flags.LocalMode = 1;
          break;
        case 'T':
          flags.TimeTracking = 0;
          break;
        case 'I':  // local output always goes through the built-in emulator
        default:
          break;
      }
    }
  }
}

void ParseNodeSwitch() {
  const platform::Text& p = state.ParameterText;
  if (p.Length() > 3) CommandLineError(2, {});
  // The third character alone: not a digit, or missing ("-N"), gives 0.
  const std::string_view third = p.View().substr(std::min<std::size_t>(p.Length(), 2), 1);
  Flags().NodeNumber = static_cast<std::uint8_t>(console::TextToNumber(third));
}

void ShowHelp() {
  platform::NoteRun("end", "help shown");
  OutLine("");
  OutLine(" Valid command line switches for all doors written with ZELTRA Version 2.67");
  OutLine("");
  OutLine(" -A  Force no ANSI color switch");
  OutLine(" -C  Force no carrier checking switch");
  OutLine(" -D  Force no direct screen writes switch");
  OutLine(" -L  Force local mode switch");
  OutLine(" -I  Force internal ansi emulation switch");
  OutLine(" -N  Node number switch");
  OutLine(" -T  Time limit override switch");
  OutLine(" -Q  Local quiet mode switch");
  OutLine(" -?  This help screen switch");
  OutLine("");
  OutLine(" Switches start with - or / and may be given in either case.");
  platform::Halt(0);
}

void CommandLineError(std::uint8_t code, const platform::Text& text) {
  platform::NoteRun("end", "command-line error");
  platform::NoteRun("problem", "bad switch " + std::string(state.ParameterText.View()));
  OutLine("");
  OutLine("ZELTRA 2.67: Abnormal termination.");
  Out("ERROR #" + std::to_string(code) + " ");
  if (!text.Empty()) OutLine(text.View());
  OutLine("Invalid or missing value in -N:x. \"x\" should be 0..9");
  OutLine("");
  OutLine("Use /? or -? for help with command line switches...");
  OutLine("");
  platform::Halt(code);
}

platform::Text GetEnvironment(std::string_view name) {
  return platform::GetEnv(name);
}

bool OpenDoorInfoFile() {
  return OpenHostFile(state.DoorInfoFile, DoorInfoFileName().View(),
                      hostfiles::DoorInfoRecord::Size, true);
}

bool OpenNodeConfigFile() {
  return OpenHostFile(state.NodeConfigFile, NodeConfigFileName().View(),
                      hostfiles::NodeConfigRecord::Size, true);
}

void ReadDoorInfoFile() {
  if (!console::FileExists(DoorInfoFileName().View())) return;
  if (!OpenDoorInfoFile()) return;
  // Not error-tested: a short file counts as read, zeros after what was
  // there, and its 100 stays pending.
  platform::RecordFile& file = state.DoorInfoFile;
  state.DoorInfoRead = file.Witness();
  file.Read(KitDoorInfo().Data());
  file.Close();
  auto& flags = Flags();
  const auto& record = KitDoorInfo();
  flags.AnsiEnabled = record.AnsiFlag();
  flags.LocalMode = record.LocalFlag();
  flags.TimeLeftAtStart = record.TimeLeft();
  flags.TimeTracking = 1;
  const platform::DosTime now = platform::GetTime();
  flags.StartHour = now.hour;
  flags.StartMinute = now.minute;
  flags.DoorInfoLoaded = 1;
}

void ReadNodeConfigFile() {
  if (!console::FileExists(NodeConfigFileName().View())) return;
  if (!OpenNodeConfigFile()) return;
  platform::RecordFile& file = state.NodeConfigFile;
  state.NodeConfigRead = file.Witness();
  file.Read(KitNodeConfig().Data());
  file.Close();
  Flags().NodeConfigLoaded = 1;
}

}  // namespace door
