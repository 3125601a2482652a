#include "platform/board/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "platform/board/board.h"

namespace platform {

bool LineKnown(const SettingsRead& read) {
  return read.portsRead && !(read.settings.host.dropFile && !read.settings.com[0]);
}

bool StderrIsCallersLine(const Settings& settings, bool lineKnown) {
  for (const std::optional<ComPortSetting>& port : settings.com) {
    if (port && LineReaches(*port, 2)) return true;
  }
  if (lineKnown) return false;
  struct stat err {};
  if (::fstat(2, &err) != 0) return false;
  return S_ISSOCK(err.st_mode) || SameOpenFile(2, 0);
}

LogTarget PlanLogTarget(const Settings& settings, const ScreenStartOptions& screen,
                        bool lineKnown) {
  LogTarget target;
  target.debug = settings.log.debug;
  if (settings.log.path) {
    target.name = "the file " + *settings.log.path;
    return target;
  }
  struct stat err {};
  const bool stderrOpen = ::fstat(2, &err) == 0;
  const bool onMirror =
      MirrorWillRun(settings.screen, screen) && SameOpenFile(screen.terminalFd, 2);
  if (stderrOpen && !onMirror && !StderrIsCallersLine(settings, lineKnown)) {
    target.fd = 2;
    target.name = "stderr";
    return target;
  }
  struct stat devLog {};
  if (::stat("/dev/log", &devLog) == 0) {
    target.syslog = true;
    target.name = "syslog";
    return target;
  }
  target.name =
      "nowhere: stderr is the screen's terminal or the caller's line, and there is "
      "no syslog (set KELVARIN_LOG)";
  return target;
}

void StartLog(const Settings& settings, const ScreenStartOptions& screen, bool lineKnown) {
  SetStderrIsCallersLine(StderrIsCallersLine(settings, lineKnown));
  LogTarget target = PlanLogTarget(settings, screen, lineKnown);
  if (settings.log.path) {
    std::string why;
    target.fd = OpenLogFile(*settings.log.path, why);
    if (target.fd < 0) SettingError("KELVARIN_LOG", *settings.log.path, why);
    target.ownFd = true;
  }
  StartRunLog(target);
  // A node run as root can reach every file of the host: worth a word.
  if (::geteuid() == 0) NoteRun("user", "root");
}

void NoteSettings(const SettingSource& source, const Settings& settings) {
  std::string link;
  for (std::size_t port = 0; port < settings.com.size(); ++port) {
    if (!settings.com[port]) continue;
    if (!link.empty()) link += ' ';
    link += "COM" + std::to_string(port + 1) + ":" + settings.com[port]->value;
  }
  for (const std::optional<ComPortSetting>& port : settings.com) {
    if (!port || LineKindOf(port->kind).argument != LineArgument::ListenAddress) continue;
    const std::string host = port->args.substr(0, port->args.rfind(':'));
    if (host == "*" || host == "0.0.0.0" || host == "[::]") {
      NoteRun("listen", "every interface (" + port->args + ")");
    }
  }
  // A door that is to reach a caller needs one; the log says so before the
  // port opening fails for want of a chip.
  NoteRun("link", link.empty() ? "none (no KELVARIN_COM1 .. KELVARIN_COM8 is set)" : link);
  if (!RunLogDebug()) return;
  for (const std::string& name : source.names) {
    const std::optional<std::string> value = source.lookup(name);
    NoteRunDebug("setting " + name + "=" + value.value_or(""));
  }
}

std::string UnknownSettingsWarning(const std::vector<std::string>& unknown) {
  std::string text = unknown.size() == 1 ? "unknown setting" : "unknown settings";
  for (std::size_t i = 0; i < unknown.size(); ++i) text += (i == 0 ? " " : ", ") + unknown[i];
  // The names this warning is about are KELVARIN_* ones; the door's own
  // PCEXPRESS is none of them.
  std::string known;
  for (const SettingInfo& row : KnownSettings) {
    if (row.names == SettingNames::Door) continue;
    if (!known.empty()) known += ", ";
    known += row.name;
  }
  return text + " (known: " + known + ")";
}

}  // namespace platform
