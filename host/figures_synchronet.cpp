#include "host/figures_synchronet.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "host/figures_files.h"
#include "platform/base/settings.h"

namespace host {

namespace {

using figures::Fault;

constexpr std::size_t MostIniBytes = std::size_t{1024} * 1024;
// 64 Ki users of 1000 bytes: far past any board, short of the host's own
// limit of a million.
constexpr std::size_t MostUserBytes = std::size_t{64} * 1024 * 1000;
constexpr std::size_t UserRecordBytes = 1000;  // USER_RECORD_LINE_LEN, LF included

// Field numbers of enum user_field (userfields.h).
constexpr std::size_t UserAlias = 1;
constexpr std::size_t UserMisc = 16;
constexpr std::size_t UserLogons = 32;
constexpr std::size_t UserUploads = 43;
// user.misc bits (sbbsdefs.h): a slot of a deleted user, an inactive slot.
constexpr std::uint32_t Deleted = 1u << 0;
constexpr std::uint32_t Inactive = 1u << 6;

// ---- the .ini form --------------------------------------------------------

struct IniEntry {
  std::string key;  // in lower case
  std::string value;
  int line = 0;
};
struct IniSection {
  std::string name;  // in lower case; "" for the root
  std::vector<IniEntry> entries;
};

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

int Digit(char c, int base) {
  int d = 99;
  if (c >= '0' && c <= '9') d = c - '0';
  if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
  return d < base ? d : -1;
}

// The C escapes of a literal value, as c_unescape_str undoes them.
std::string Unescaped(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out.push_back(s[i]);
      continue;
    }
    const char e = s[++i];
    constexpr std::string_view From = "abfnrtv";
    constexpr std::string_view To = "\a\b\f\n\r\t\v";
    if (const std::size_t at = From.find(e); at != std::string_view::npos) {
      out.push_back(To[at]);
    } else if (e == 'x' && i + 1 < s.size() && Digit(s[i + 1], 16) >= 0) {
      int value = 0;
      while (i + 1 < s.size() && Digit(s[i + 1], 16) >= 0) value = value * 16 + Digit(s[++i], 16);
      out.push_back(static_cast<char>(value));
    } else if (Digit(e, 8) >= 0) {
      int value = Digit(e, 8);
      for (int n = 1; n < 3 && i + 1 < s.size() && Digit(s[i + 1], 8) >= 0; ++n) {
        value = value * 8 + Digit(s[++i], 8);
      }
      out.push_back(static_cast<char>(value));
    } else {
      out.push_back(e);
    }
  }
  return out;
}

// One line that is neither a comment, a section nor blank: its key and value.
std::optional<IniEntry> IniLine(std::string_view line) {
  const std::size_t equal = line.find('=');
  const std::size_t colon = line.find(':');
  const bool literal =
      colon != std::string_view::npos && (equal == std::string_view::npos || colon < equal);
  const std::size_t split = literal ? colon : equal;
  if (split == std::string_view::npos) return std::nullopt;
  IniEntry entry;
  std::string_view value = line.substr(split + 1);
  if (literal) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
    if (!value.empty() && value.front() == '"') {
      value.remove_prefix(1);
      if (const std::size_t quote = value.rfind('"'); quote != std::string_view::npos) {
        value = value.substr(0, quote);
      }
    }
    entry.key = platform::LowerAscii(Unescaped(TrimSpace(line.substr(0, split))));
    entry.value = Unescaped(value);
  } else {
    entry.key = platform::LowerAscii(TrimSpace(line.substr(0, split)));
    entry.value = std::string(TrimSpace(value));
  }
  // The host's files end a value at a 0xFF byte (clean_value).
  if (const std::size_t ff = entry.value.find('\xff'); ff != std::string::npos) {
    entry.value.resize(ff);
  }
  return entry;
}

std::vector<IniSection> ParseIni(std::string_view text) {
  std::vector<IniSection> sections(1);
  int number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (platform::LowerAscii(TrimSpace(line)) == "!eof") break;
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      const std::size_t close = line.rfind(']');
      if (close == std::string_view::npos) continue;
      sections.push_back({platform::LowerAscii(TrimSpace(line.substr(1, close - 1))), {}});
      continue;
    }
    if (auto entry = IniLine(line)) {
      entry->line = number;
      sections.back().entries.push_back(std::move(*entry));
    }
  }
  return sections;
}

// The first entry of key in the first section of that name.
const IniEntry* Find(const std::vector<IniSection>& sections, std::string_view section,
                     std::string_view key) {
  for (const IniSection& s : sections) {
    if (s.name != section) continue;
    for (const IniEntry& e : s.entries) {
      if (e.key == key) return &e;
    }
    return nullptr;
  }
  return nullptr;
}

// ---- numbers as the host reads them -----------------------------------------

// strtoul with base 0 over the whole text: 0x hexadecimal, a leading 0
// octal, else decimal. Past int64 it saturates.
std::optional<std::int64_t> WholeNumber(std::string_view text) {
  text = TrimSpace(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.size() > 1 && text[0] == '0') {
    base = 8;
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    const int d = Digit(c, base);
    if (d < 0) return std::nullopt;
    value = value > (std::numeric_limits<std::int64_t>::max() - d) / base
                ? std::numeric_limits<std::int64_t>::max()
                : value * base + d;
  }
  return negative ? -value : value;
}

// A byte count: a number, perhaps with a fraction or an exponent, and one
// of K, M, G, T, P, E for its power of 1024.
std::optional<std::int64_t> ByteCount(std::string_view text) {
  text = TrimSpace(text);
  double bytes = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), bytes);
  if (ec != std::errc() || !std::isfinite(bytes)) return std::nullopt;
  std::string_view rest = TrimSpace(text.substr(static_cast<std::size_t>(end - text.data())));
  if (!rest.empty()) {
    constexpr std::string_view Units = "KMGTPE";
    const char unit = static_cast<char>(rest.front() & ~0x20);
    const std::size_t power = Units.find(unit);
    if (rest.size() != 1 || power == std::string_view::npos) return std::nullopt;
    bytes *= std::pow(1024.0, static_cast<double>(power + 1));
  }
  if (bytes < 0 || bytes >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(bytes);
}

// "Mar 14 2026", as iniSetDateTime writes a date, perhaps with a time.
std::optional<platform::DosDate> StatsDate(std::string_view text) {
  constexpr std::string_view Months = "janfebmaraprmayjunjulaugsepoctnovdec";
  const std::string lower = platform::LowerAscii(TrimSpace(text));
  if (lower.size() < 11 || lower[3] != ' ' || lower[6] != ' ') return std::nullopt;
  const std::size_t month = Months.find(lower.substr(0, 3));
  if (month == std::string_view::npos || month % 3 != 0) return std::nullopt;
  const auto day = WholeNumber(lower.substr(4, 2));
  const std::string_view year(lower.data() + 7, 4);
  const bool digits = year.find_first_not_of("0123456789") == std::string_view::npos;
  if (!day || *day < 1 || *day > 31 || !digits) return std::nullopt;
  platform::DosDate date;
  date.year = static_cast<std::uint16_t>(std::stoi(std::string(year)));
  date.month = static_cast<std::uint16_t>(month / 3 + 1);
  date.day = static_cast<std::uint16_t>(*day);
  return date;
}

// ---- where the data directory is -----------------------------------------

// [dir] data, relative to ctrl/, as a name below DIR; a fault when it
// leads out of DIR, which the door never follows.
// An absolute one counts when it lies below DIR, as DIR or its real path.
std::optional<std::string> DataBelow(const std::string& dir, std::string written,
                                     std::string& why) {
  for (char& c : written) {
    if (c == '\\') c = '/';
  }
  std::vector<std::string> parts{"ctrl"};
  if (written.starts_with('/')) {
    std::string ignored;
    const std::optional<std::string> real = figures::RealDirectory(dir, ignored);
    for (const std::string& top : {dir, real.value_or(dir)}) {
      const std::string prefix = figures::Joined(top, "");
      if (written.starts_with(prefix)) {
        written = written.substr(prefix.size());
        parts.clear();
        break;
      }
    }
    if (!parts.empty()) {
      why = "names the data directory '" + platform::EscapeControls(written) +
            "', outside the directory the setting names";
      return std::nullopt;
    }
  }
  std::size_t start = 0;
  while (start <= written.size()) {
    const std::size_t slash = std::min(written.find('/', start), written.size());
    const std::string part = written.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part != "..") {
      parts.push_back(part);
      continue;
    }
    if (parts.empty()) {
      why = "names the data directory '" + platform::EscapeControls(written) +
            "', which lies outside the directory the setting names";
      return std::nullopt;
    }
    parts.pop_back();
  }
  std::string below;
  for (const std::string& p : parts) below += p + "/";
  return below;
}

// A count the host may not have written yet, which is then 0.
std::int64_t Counted(const std::vector<IniSection>& ini, std::string_view section,
                     std::string_view key, bool bytes, const std::string& name,
                     std::optional<FiguresFault>& fault) {
  const IniEntry* entry = Find(ini, section, key);
  if (entry == nullptr || fault) return 0;
  const auto value = bytes ? ByteCount(entry->value) : WholeNumber(entry->value);
  if (!value) {
    fault = Fault(name, entry->line,
                  "[" + std::string(section) + "] " + entry->key + " is '" +
                      platform::EscapeControls(entry->value) + "', not " +
                      (bytes ? "a byte count" : "a number"));
  }
  return value.value_or(0);
}

// One user.tab line: whether it is a user who counts (a used slot, neither
// deleted nor inactive), or which field is no number.
struct UserLine {
  bool counts = false;
  std::string bad;
  std::string_view alias;
  std::int64_t logons = 0;
  std::int64_t uploads = 0;
};

UserLine ParseUserLine(std::string_view record) {
  UserLine user;
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (fields.size() <= UserUploads) {
    const std::size_t tab = record.find('\t', start);
    const std::size_t end = tab == std::string_view::npos ? record.size() : tab;
    fields.push_back(record.substr(start, end - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  if (fields.size() <= UserUploads || fields[UserAlias].empty()) return user;  // an unused slot
  const std::string_view miscText = fields[UserMisc];
  std::uint32_t misc = 0;
  const auto [end, ec] =
      std::from_chars(miscText.data(), miscText.data() + miscText.size(), misc, 16);
  const auto logons = WholeNumber(fields[UserLogons]);
  const auto uploads = WholeNumber(fields[UserUploads]);
  if (!miscText.empty() && (ec != std::errc() || end != miscText.data() + miscText.size())) {
    user.bad = "misc";
  } else if (!logons) {
    user.bad = "logons";
  } else if (!uploads) {
    user.bad = "uls";
  }
  if (!user.bad.empty()) return user;
  user.counts = (misc & (Deleted | Inactive)) == 0;
  user.alias = fields[UserAlias];
  user.logons = *logons;
  user.uploads = *uploads;
  return user;
}

}  // namespace

std::optional<FiguresFault> ReadSynchronetMain(const std::string& name, std::string_view text,
                                               HostFigures& into, std::string& dataDir) {
  const std::vector<IniSection> ini = ParseIni(text);
  const auto root = [&ini](std::string_view key) {
    const IniEntry* e = Find(ini, "", key);
    return e == nullptr ? std::string() : e->value;
  };
  into.boardName = root("name");
  into.sysopName = root("operator");
  into.bbsLocation = root("location");
  const IniEntry* data = Find(ini, "dir", "data");
  dataDir = data == nullptr ? "../data/" : data->value;
  if (into.boardName.empty() && Find(ini, "", "name") == nullptr) {
    return Fault(name, 0, "has no name in its root section: it is no Synchronet main.ini");
  }
  return std::nullopt;
}

std::optional<FiguresFault> ReadSynchronetStats(const std::string& name, std::string_view text,
                                                const platform::DosDate& today, HostFigures& into) {
  const std::vector<IniSection> ini = ParseIni(text);
  std::optional<FiguresFault> fault;
  into.totalCalls = Counted(ini, "total", "logons", false, name, fault);
  into.uploads = Counted(ini, "total", "uploads", false, name, fault);
  into.uploadKilobytes = Counted(ini, "total", "uploadb", true, name, fault) / 1024;
  into.downloads = Counted(ini, "total", "dnloads", false, name, fault);
  into.downloadKilobytes = Counted(ini, "total", "dnloadb", true, name, fault) / 1024;
  into.callsToday = Counted(ini, "today", "logons", false, name, fault);
  if (fault) return fault;
  // [Today] is the day of Date until the host rolls the figures over: on a
  // board nobody has called since yesterday it still holds yesterday's.
  if (const IniEntry* date = Find(ini, "", "date")) {
    const auto day = StatsDate(date->value);
    if (!day) {
      return Fault(name, date->line,
                   "Date is '" + platform::EscapeControls(date->value) +
                       "', not a date as Synchronet writes it (Mon DD YYYY)");
    }
    if (day->year != today.year || day->month != today.month || day->day != today.day) {
      into.callsToday = 0;
    }
  }
  return std::nullopt;
}

std::optional<FiguresFault> ReadSynchronetUsers(const std::string& name, std::string_view bytes,
                                                HostFigures& into) {
  std::int64_t mostCalls = -1;
  std::int64_t mostUploads = -1;
  into.topCaller.clear();
  into.topUploader.clear();
  into.topCallerCalls = 0;
  into.topUploaderUploads = 0;
  // A record the host is still writing at the end is not yet a user.
  const std::size_t records = bytes.size() / UserRecordBytes;
  for (std::size_t n = 0; n < records; ++n) {
    const UserLine user = ParseUserLine(bytes.substr(n * UserRecordBytes, UserRecordBytes - 1));
    if (!user.bad.empty()) {
      return Fault(name, static_cast<int>(n + 1),
                   "user " + std::to_string(n + 1) + " is not a user.tab record (" + user.bad +
                       " is not a number)");
    }
    if (!user.counts) continue;
    // The earlier user keeps a tie: he got there first.
    if (user.logons > mostCalls) {
      mostCalls = user.logons;
      into.topCaller = std::string(user.alias);
      into.topCallerCalls = user.logons;
    }
    if (user.uploads > mostUploads) {
      mostUploads = user.uploads;
      into.topUploader = std::string(user.alias);
      into.topUploaderUploads = user.uploads;
    }
  }
  return std::nullopt;
}

FiguresRead ReadSynchronetFigures(const std::string& dir, const platform::DosDate& today) {
  HostFigures host;
  const auto fail = [](std::optional<FiguresFault> fault) {
    return FiguresRead{std::nullopt, std::move(fault)};
  };
  const std::string mainName = figures::Joined(dir, "ctrl/main.ini");
  const figures::SourceFile main = figures::ReadBelow(dir, "ctrl/main.ini", MostIniBytes);
  if (main.missing) {
    const bool old = figures::LookBelow(dir, "ctrl/main.cnf").exists;
    return fail(Fault(mainName, 0,
                      old ? "does not exist: this Synchronet keeps ctrl/main.cnf, from before "
                            "3.20, which the door does not read"
                          : "does not exist: DIR is Synchronet's top directory, with ctrl/ in it"));
  }
  if (main.fault) return fail(main.fault);
  std::string dataWritten;
  if (auto fault = ReadSynchronetMain(mainName, main.bytes, host, dataWritten)) return fail(fault);
  std::string why;
  const auto data = DataBelow(dir, dataWritten, why);
  if (!data) return fail(Fault(mainName, 0, why));

  const std::string statsName = figures::Joined(dir, "ctrl/dsts.ini");
  const figures::SourceFile stats = figures::ReadBelow(dir, "ctrl/dsts.ini", MostIniBytes);
  if (stats.fault) return fail(stats.fault);
  if (stats.missing && figures::LookBelow(dir, "ctrl/dsts.dab").exists) {
    return fail(Fault(statsName, 0,
                      "does not exist, but ctrl/dsts.dab does: statistics from before 3.20, "
                      "which the door does not read"));
  }
  // No statistics yet is a board that has had no call yet.
  if (auto fault = ReadSynchronetStats(statsName, stats.bytes, today, host)) return fail(fault);

  const std::string users = *data + "user/user.tab";
  const std::string usersName = figures::Joined(dir, users);
  const figures::SourceFile table = figures::ReadBelow(dir, users, MostUserBytes);
  if (table.fault) return fail(table.fault);
  if (table.missing && figures::LookBelow(dir, *data + "user/user.dat").exists) {
    return fail(Fault(usersName, 0,
                      "does not exist, but user.dat does: a user base from before 3.20, which "
                      "the door does not read"));
  }
  if (auto fault = ReadSynchronetUsers(usersName, table.bytes, host)) return fail(fault);
  return {FitFigures(host, HostEncoding::Utf8OrCp437), std::nullopt};
}

}  // namespace host
