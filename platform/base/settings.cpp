#include "platform/base/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace platform {

std::optional<std::string> EnvironmentSetting(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::vector<std::string> EnvironmentSettingNames() {
  std::vector<std::string> names;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (!entry.starts_with("KELVARIN_")) continue;
    names.emplace_back(entry.substr(0, entry.find('=')));
  }
  return names;
}

SettingSource EnvironmentSettings() {
  return {EnvironmentSetting, EnvironmentSettingNames()};
}

namespace {

// The length of the UTF-8 character at the start of text when it is whole
// and a terminal shows it as a character; 0 otherwise. A terminal reading
// UTF-8 acts on U+0080 to U+009F as the C1 controls (C2 9B is CSI), and a
// byte that is not part of a whole UTF-8 character is shown as anything at
// all.
std::size_t ShownCharacterLength(std::string_view text) {
  const auto b = static_cast<unsigned char>(text[0]);
  const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
  if (length == 0 || length > text.size() || b > 0xF4) return 0;
  char32_t code = length == 2 ? b & 0x1F : length == 3 ? b & 0x0F : b & 0x07;
  for (std::size_t k = 1; k < length; ++k) {
    const auto c = static_cast<unsigned char>(text[k]);
    if ((c & 0xC0) != 0x80) return 0;
    code = (code << 6) | (c & 0x3F);
  }
  const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
  const bool shown = code >= least && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF) &&
                     (code < 0x80 || code > 0x9F);
  return shown ? length : 0;
}

// The directory a file of that path is made in.
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string EscapeControls(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    const bool control = b < 0x20 || b == 0x7F;
    const std::size_t length = b < 0x80 ? (control ? 0 : 1) : ShownCharacterLength(text.substr(i));
    if (length == 0) {
      out += "\\x";
      out += hex[b >> 4];
      out += hex[b & 0x0F];
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> ParseFossilSetting(std::string_view value,
                                                            std::string& why) {
  std::vector<std::uint8_t> ports;
  std::string_view rest = value;
  for (;;) {
    const std::size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (item.size() != 1 || item[0] < '1' || item[0] > '8') {
      why = "each port must be a COM port number from 1 to 8, separated by commas";
      return std::nullopt;
    }
    const auto port = static_cast<std::uint8_t>(item[0] - '1');
    if (std::find(ports.begin(), ports.end(), port) != ports.end()) {
      why = "COM" + std::string(item) + " is listed twice";
      return std::nullopt;
    }
    ports.push_back(port);
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  return ports;
}

std::optional<DumpFormat> DumpFormatFor(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string ext = LowerAscii(name.substr(dot));
  if (ext == ".txt") {
    return DumpFormat::Txt;
  }
  if (ext == ".attr") {
    return DumpFormat::Attr;
  }
  if (ext == ".ans") {
    return DumpFormat::Ans;
  }
  if (ext == ".html") {
    return DumpFormat::Html;
  }
  return std::nullopt;
}

namespace {

// Each reader takes one setting; false with the fault filled in when its
// value is bad.
using Fault = std::optional<SettingFault>;

// Most settings take an empty value (an unset shell variable) as not set.
std::optional<std::string> Given(const SettingLookup& lookup, std::string_view name) {
  std::optional<std::string> v = lookup(name);
  if (v && v->empty()) return std::nullopt;
  return v;
}

// A COM port or a drive that is named but empty is a mistake, not "nothing
// attached": a host script that meant to put a caller's line or a board's
// files there would see the door run without them.
constexpr std::string_view EmptyWhy = "is set but empty (unset it, or give it a value)";

}  // namespace

std::optional<std::string> SpyPathFault(const std::string& path) {
  // sockaddr_un's room for the name, its terminating NUL included.
  constexpr std::size_t SocketNameRoom = 108;
  if (path.size() >= SocketNameRoom) {
    return "is too long for a socket's name (at most " + std::to_string(SocketNameRoom - 1) +
           " bytes)";
  }
  if (path.back() == '/') return std::string("names a directory, not the socket in it");
  return std::nullopt;
}

namespace {

// Why a file cannot be made in the directory of path.
std::optional<std::string> PlaceProblem(const std::string& path) {
  const std::string dir = DirectoryOf(path);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return "the directory " + dir + " does not exist";
  }
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    return "the directory " + dir + " cannot be written: " + std::string(std::strerror(errno));
  }
  return std::nullopt;
}

}  // namespace

// The door makes the socket there and removes it at the end; the dump is
// written beside its name and renamed.
std::optional<std::string> SpyPlaceProblem(const std::string& path) {
  return PlaceProblem(path);
}
std::optional<std::string> DumpPlaceProblem(const std::string& path) {
  return PlaceProblem(path);
}

namespace {

Fault ReadRows(const SettingLookup& lookup, ScreenSettings& screen) {
  const auto v = Given(lookup, "KELVARIN_ROWS");
  if (!v) return std::nullopt;
  if (*v != "25" && *v != "43" && *v != "50") {
    return SettingFault{"KELVARIN_ROWS", *v, "must be 25, 43 or 50"};
  }
  screen.rows = static_cast<std::uint8_t>((*v)[0] == '2' ? 25 : (*v)[0] == '4' ? 43 : 50);
  return std::nullopt;
}

Fault ReadMirror(const SettingLookup& lookup, ScreenSettings& screen) {
  const auto v = Given(lookup, "KELVARIN_SCREEN");
  if (!v) return std::nullopt;
  const std::string mode = LowerAscii(*v);
  if (mode == "auto") {
    screen.mirror = MirrorMode::Auto;
  } else if (mode == "mirror") {
    screen.mirror = MirrorMode::Mirror;
  } else if (mode == "off") {
    screen.mirror = MirrorMode::Off;
  } else {
    return SettingFault{"KELVARIN_SCREEN", *v, "must be auto, mirror or off"};
  }
  return std::nullopt;
}

// A value that names no format is the setting's fault; a directory that is
// not there is the dump's, told when it is written: the caller's run does
// not depend on the sysop's copy of the screen.
Fault ReadDump(const SettingLookup& lookup, ScreenSettings& screen) {
  const auto v = Given(lookup, "KELVARIN_SCREEN_DUMP");
  if (!v) return std::nullopt;
  if (!DumpFormatFor(*v)) {
    return SettingFault{"KELVARIN_SCREEN_DUMP", *v,
                        "the extension must be .txt, .attr, .ans or .html"};
  }
  screen.dumpPath = *v;
  return std::nullopt;
}

Fault ReadSpy(const SettingLookup& lookup, ScreenSettings& screen) {
  const auto v = Given(lookup, "KELVARIN_SPY");
  if (!v) return std::nullopt;
  if (const auto why = SpyPathFault(*v)) return SettingFault{"KELVARIN_SPY", *v, *why};
  screen.spyPath = *v;
  return std::nullopt;
}

Fault ReadScreen(const SettingLookup& lookup, ScreenSettings& screen) {
  for (const auto read : {ReadRows, ReadMirror, ReadDump, ReadSpy}) {
    if (Fault fault = read(lookup, screen)) return fault;
  }
  return std::nullopt;
}

// A serial port is shared as every program on the system shares it, by its
// lock file; without the directory the door could take a port another
// program is using.
Fault CheckLockDir(const std::optional<std::string>& lockDir, const std::string& name,
                   ComPortSetting& setting) {
  if (lockDir) setting.link.lockDir = *lockDir;
  struct stat st {};
  if (::stat(setting.link.lockDir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::nullopt;
  if (lockDir) return SettingFault{"KELVARIN_LOCK_DIR", *lockDir, "is not a directory"};
  return SettingFault{name, setting.value,
                      "the lock directory " + setting.link.lockDir +
                          " does not exist (KELVARIN_LOCK_DIR names another)"};
}

// Two chips at one address would answer together, and one terminal cannot
// be two callers' line.
Fault CheckAgainstEarlier(const Settings& settings, int port, const std::string& name,
                          const ComPortSetting& setting) {
  for (int before = 0; before < port; ++before) {
    const std::optional<ComPortSetting>& other = settings.com[before];
    if (!other) continue;
    const std::string otherName = "KELVARIN_COM" + std::to_string(before + 1);
    if (other->uart.base == setting.uart.base) {
      return SettingFault{name, setting.value, "its base address is " + otherName + "'s too"};
    }
    if (other->kind == LineKind::Stdio && setting.kind == LineKind::Stdio) {
      return SettingFault{name, setting.value,
                          "standard input and output are " + otherName + "'s line"};
    }
  }
  return std::nullopt;
}

Fault ReadComPorts(const SettingLookup& lookup, Settings& settings) {
  const std::optional<std::string> lockDir = Given(lookup, "KELVARIN_LOCK_DIR");
  for (int port = 0; port < 8; ++port) {
    const std::string name = "KELVARIN_COM" + std::to_string(port + 1);
    const std::optional<std::string> value = lookup(name);
    if (!value) continue;
    if (value->empty()) return SettingFault{name, *value, std::string(EmptyWhy)};
    std::string why;
    std::optional<ComPortSetting> setting = ParseComSetting(port, *value, why);
    if (!setting) return SettingFault{name, *value, why};
    if (LineKindOf(setting->kind).argument == LineArgument::DevicePath) {
      if (Fault fault = CheckLockDir(lockDir, name, *setting)) return fault;
    }
    if (Fault fault = CheckAgainstEarlier(settings, port, name, *setting)) return fault;
    settings.com[port] = std::move(setting);
  }
  return std::nullopt;
}

// A drop file gives COM1 its line (the connection the host handed over),
// so a FOSSIL may be asked for there before that line is known.
Fault ReadFossil(const SettingLookup& lookup, Settings& settings) {
  constexpr std::string_view name = "KELVARIN_FOSSIL";
  const std::optional<std::string> value = Given(lookup, name);
  if (!value) return std::nullopt;
  std::string why;
  std::optional<std::vector<std::uint8_t>> ports = ParseFossilSetting(*value, why);
  if (!ports) return SettingFault{std::string(name), *value, why};
  const bool lineFromDropFile = Given(lookup, "KELVARIN_DROPFILE").has_value();
  for (const std::uint8_t port : *ports) {
    if (!settings.com[port] && !(port == 0 && lineFromDropFile)) {
      const std::string com = std::to_string(port + 1);
      why = "COM" + com;
      why += " has no link: KELVARIN_COM" + com;
      why += " is not set";
      return SettingFault{std::string(name), *value, why};
    }
  }
  settings.fossilPorts = std::move(*ports);
  return std::nullopt;
}

// Why a directory a setting names cannot serve: missing, not a directory,
// or not readable.
std::optional<std::string> DirectoryFault(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return "the directory cannot be found: " + std::string(std::strerror(errno));
  }
  if (!S_ISDIR(st.st_mode)) return std::string("is not a directory");
  if (::access(path.c_str(), R_OK | X_OK) != 0) {
    return "the directory cannot be read: " + std::string(std::strerror(errno));
  }
  return std::nullopt;
}

Fault ReadDrives(const SettingLookup& lookup, Settings& settings) {
  for (char drive = 'A'; drive <= 'Z'; ++drive) {
    std::string name = "KELVARIN_DRIVE_";
    name += drive;
    std::optional<std::string> root = lookup(name);
    if (!root) continue;
    if (root->empty()) return SettingFault{name, *root, std::string(EmptyWhy)};
    // A drive that cannot be reached would turn every host file on it into
    // "path not found", and the door would quietly run in local mode.
    if (const auto why = DirectoryFault(*root)) return SettingFault{name, *root, *why};
    settings.drives[static_cast<std::size_t>(drive - 'A')] = std::move(*root);
  }
  return std::nullopt;
}

Fault ReadHost(const SettingLookup& lookup, HostSettings& host) {
  host.dropFile = Given(lookup, "KELVARIN_DROPFILE");
  host.figures = Given(lookup, "KELVARIN_FIGURES");
  if (const auto dir = Given(lookup, "KELVARIN_HOST_DIR")) {
    if (const auto why = DirectoryFault(*dir)) return SettingFault{"KELVARIN_HOST_DIR", *dir, *why};
    host.hostDir = dir;
  }
  const auto options = Given(lookup, "KELVARIN_HOST_LINE");
  if (!options) return std::nullopt;
  // The charset words are the bridge's, not a line's: a sysop who says
  // cp437 means it even when the drop file asks for UTF-8.
  std::string kept;
  std::string_view rest = *options;
  for (;;) {
    const std::size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    const std::string word = LowerAscii(item);
    if (word == "cp437" || word == "utf8") host.utf8 = word == "utf8";
    if (word != "cp437") {
      if (!kept.empty()) kept += ',';
      kept += item;
    }
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  std::string why;
  if (!kept.empty() &&
      !ParseComSetting(0, std::string(LineKindName(LineKind::Fd)) + ":0," + kept, why)) {
    return SettingFault{"KELVARIN_HOST_LINE", *options, why};
  }
  host.lineOptions = kept;
  return std::nullopt;
}

// The hold at the end. A host's time-out for the door is counted in
// minutes; an hour is more than any caller reads one screen for.
Fault ReadHold(const SettingLookup& lookup, std::uint16_t& seconds) {
  const auto v = Given(lookup, "KELVARIN_HOLD");
  if (!v) return std::nullopt;
  constexpr unsigned most = 3600;
  unsigned value = 0;
  const char* end = v->data() + v->size();
  const auto [ptr, ec] = std::from_chars(v->data(), end, value);
  if (ec != std::errc() || ptr != end || value > most) {
    return SettingFault{"KELVARIN_HOLD", *v, "must be 0 to 3600 seconds"};
  }
  seconds = static_cast<std::uint16_t>(value);
  return std::nullopt;
}

Fault ReadLog(const SettingLookup& lookup, LogSettings& log) {
  log.path = Given(lookup, "KELVARIN_LOG");
  if (const auto v = Given(lookup, "KELVARIN_LOG_LEVEL")) {
    const std::string level = LowerAscii(*v);
    if (level == "info") {
      log.debug = false;
    } else if (level == "debug") {
      log.debug = true;
    } else {
      return SettingFault{"KELVARIN_LOG_LEVEL", *v, "must be info or debug"};
    }
  }
  return std::nullopt;
}

bool IsComName(std::string_view name) {
  if (!name.starts_with("KELVARIN_COM")) return false;
  const std::string_view number = name.substr(12);
  return !number.empty() &&
         std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Names that are no setting of the program: a COM port past the eight the
// PC has is an error (the sysop meant a port that cannot be); any other
// unknown name is most likely a typo, which the log warns about.
Fault ReadNames(const std::vector<std::string>& names, std::vector<std::string>& unknown) {
  for (const std::string& name : names) {
    if (IsKnownSetting(name)) continue;
    if (IsComName(name)) {
      return SettingFault{name, "", "the PC has COM1 to COM8 (KELVARIN_COM1 .. KELVARIN_COM8)"};
    }
    unknown.push_back(name);
  }
  return std::nullopt;
}

// Whether the row stands for name.
bool Names(const SettingInfo& row, std::string_view name) {
  switch (row.names) {
    case SettingNames::One:
    case SettingNames::Door:
      return name == row.name;
    case SettingNames::ComPorts:
      return name.size() == 13 && name.starts_with("KELVARIN_COM") && name[12] >= '1' &&
             name[12] <= '8';
    case SettingNames::Drives:
      return name.size() == 16 && name.starts_with("KELVARIN_DRIVE_") && name[15] >= 'A' &&
             name[15] <= 'Z';
  }
  return false;
}

}  // namespace

bool IsKnownSetting(std::string_view name) {
  return std::any_of(KnownSettings.begin(), KnownSettings.end(),
                     [name](const SettingInfo& row) { return Names(row, name); });
}

SettingsRead ReadSettings(const SettingLookup& lookup, const std::vector<std::string>& names) {
  SettingsRead read;
  // Every part is read even after a fault, so that what the program needs
  // in order to report it (where the caller's line is, where the log goes)
  // is known; the first fault found is the one told, the log's own first.
  const auto keep = [&read](Fault fault) {
    if (!read.fault) read.fault = std::move(fault);
  };
  keep(ReadLog(lookup, read.settings.log));
  keep(ReadScreen(lookup, read.settings.screen));
  Fault ports = ReadComPorts(lookup, read.settings);
  const bool portsRead = !ports;
  keep(std::move(ports));
  if (portsRead) keep(ReadFossil(lookup, read.settings));
  keep(ReadDrives(lookup, read.settings));
  keep(ReadHost(lookup, read.settings.host));
  keep(ReadHold(lookup, read.settings.holdSeconds));
  keep(ReadNames(names, read.unknown));
  read.portsRead = portsRead;
  return read;
}

}  // namespace platform
