#include "platform/board/caller_terminal.h"

#include <string>

#include "platform/base/signals.h"
#include "platform/dos/run_log.h"
#include "platform/links/terminal_type.h"

namespace platform {

namespace {

std::string SizeText(WindowSize w) {
  return std::to_string(w.width) + "x" + std::to_string(w.height);
}

}  // namespace

void NoteCallerWindow(const StreamLink& line) {
  if (!line.Options().telnet) return;
  const TelnetProtocol& telnet = line.Telnet();
  if (telnet.WindowReports() == 0) return;
  NoteRun("window", SizeText(telnet.FirstWindow()));
  if (!(telnet.Window() == telnet.FirstWindow())) {
    NoteRun("window-last", SizeText(telnet.Window()));
  }
  if (telnet.FirstSmallReport() != 0) {
    NoteRun("window-small",
            SmallWindow(telnet.FirstSmallWindow()) +
                (telnet.FirstSmallReport() == 1 ? " at connect" : " during the run"));
  }
}

void ChooseCallerTerminal(StreamLink& line, bool haveVt) {
  const LinkOptions& options = line.Options();
  if (options.term != TermProfile::Auto) {
    NoteRun("term", options.term == TermProfile::Vt ? "vt" : "ansi");
    NoteRun("term-why", options.term == TermProfile::Vt ? "term=vt is set" : "term=ansi is set");
    return;
  }
  if (!options.telnet || !line.Connected() || line.Gone()) {
    NoteRun("term", "ansi");
    NoteRun("term-why", !options.telnet ? "no telnet on the line to ask the terminal"
                                        : "no caller on the line");
    return;
  }
  if (!haveVt) {
    NoteRun("term", "ansi");
    NoteRun("term-why", "this program has no vt profile");
    return;
  }
  if (options.charsetGiven && !options.utf8) {
    // The vt profile sends UTF-8: the sysop's cp437 comes first, and the
    // caller need not be asked.
    NoteRun("term", "ansi");
    NoteRun("term-why", "cp437 is set");
    NoteRun("charset", "cp437");
    return;
  }
  const RealClock clock;
  WaitForTerminalType(line, clock, options.typeWaitMs,
                      [&line](TimeNs left) { IdleOnLink(line, left); });
  TerminalChoice choice = ChooseTerminal(line.Telnet(), options.typeWaitMs);
  if (EndSignalCount() != 0 && line.Telnet().TypeState() == TelnetProtocol::TypeAnswer::Waiting) {
    choice.why = "a signal ended the wait for the terminal type";
  }
  line.SelectProfile(choice.vt ? TermProfile::Vt : TermProfile::Ansi);
  NoteRun("term", choice.vt ? "vt" : "ansi");
  NoteRun("term-why", choice.why);
  NoteRun("charset", choice.vt || options.utf8 ? "utf8" : "cp437");
}

}  // namespace platform
