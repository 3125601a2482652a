#include "host/figures_mystic.h"

#include <algorithm>
#include <cstdint>

#include "host/figures_files.h"
#include "hostfiles/records.h"
#include "platform/base/settings.h"

namespace host {

namespace {

using figures::Fault;

using hostfiles::ReadLongint;
using hostfiles::ReadWord;

constexpr std::string_view DataLayout = "1.10 A11";

struct Config {
  static constexpr std::size_t Size = 5282;
  static constexpr std::size_t DataChanged = 0;
  static constexpr std::size_t SystemCalls = 9;
  static constexpr std::size_t SystemPath = 17;
  static constexpr std::size_t DataPath = 98;
  static constexpr std::size_t PathRoom = 80;
  static constexpr std::size_t BbsName = 989;
  static constexpr std::size_t SysopName = 1020;
  static constexpr std::size_t NameRoom = 30;
};
struct History {
  static constexpr std::size_t Size = 64;
  static constexpr std::size_t Date = 0;
  static constexpr std::size_t Downloads = 8;
  static constexpr std::size_t Uploads = 10;
  static constexpr std::size_t DownloadKb = 12;
  static constexpr std::size_t UploadKb = 16;
  static constexpr std::size_t Calls = 20;
};
struct User {
  static constexpr std::size_t Size = 1536;
  static constexpr std::size_t Flags = 4;
  static constexpr std::size_t Handle = 8;
  static constexpr std::size_t HandleRoom = 30;
  static constexpr std::size_t Calls = 1052;
  static constexpr std::size_t Uploads = 1070;
  static constexpr std::int32_t Deleted = 4;
};

// One year of days a board has kept, a thousand times over.
constexpr std::size_t MostHistoryBytes = std::size_t{366} * 1000 * History::Size;
constexpr std::size_t MostUserBytes = std::size_t{64} * 1024 * User::Size;
// mystic.dat is one record; a file far past it is some other file.
constexpr std::size_t MostConfigBytes = std::size_t{64} * 1024;

hostfiles::ConstBytes Bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A Pascal string of the given room; nothing when its length byte claims
// more than the room, which no Mystic writes.
std::optional<std::string> PascalString(std::string_view record, std::size_t offset,
                                        std::size_t room) {
  const auto length = static_cast<std::uint8_t>(record[offset]);
  if (length > room) return std::nullopt;
  return std::string(record.substr(offset + 1, length));
}

// DOS's packed date in the high word: day in bits 0-4, month 5-8, years
// since 1980 from bit 9 (FPC's PackTime, which Mystic's CurDateDos uses).
bool SameDay(std::int32_t packed, const platform::DosDate& day) {
  const auto date = static_cast<std::uint32_t>(packed) >> 16;
  return (date & 31) == day.day && ((date >> 5) & 15) == day.month &&
         (date >> 9) + 1980 == day.year;
}

std::string Slashed(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

// DataPath as a directory below DIR: the part after SystemPath, the Mystic
// root it names (compared without regard to case, as DOS and Windows
// paths are), or DataPath itself when it is relative.
std::optional<std::string> DataBelow(const std::string& systemPath, const std::string& dataPath,
                                     std::string& why) {
  const std::string system = Slashed(systemPath);
  const std::string data = Slashed(dataPath);
  std::string below;
  if (!system.empty() && platform::LowerAscii(data).starts_with(platform::LowerAscii(system))) {
    below = data.substr(system.size());
  } else if (!data.starts_with('/') && !(data.size() > 1 && data[1] == ':')) {
    below = data;
  } else {
    why = "has the data path '" + platform::EscapeControls(dataPath) +
          "', which is not inside its system path '" + platform::EscapeControls(systemPath) + "'";
    return std::nullopt;
  }
  if (below == "/") below.clear();
  for (std::size_t start = 0; start < below.size();) {
    const std::size_t slash = std::min(below.find('/', start), below.size());
    if (below.substr(start, slash - start) == "..") {
      why = "has the data path '" + platform::EscapeControls(dataPath) +
            "', which climbs out of the directory the setting names";
      return std::nullopt;
    }
    start = slash + 1;
  }
  return below;
}

}  // namespace

std::optional<FiguresFault> ReadMysticConfig(const std::string& name, std::string_view bytes,
                                             HostFigures& into, std::string& systemPath,
                                             std::string& dataPath) {
  if (bytes.size() < Config::Size) {
    return Fault(name, 0,
                 "is " + std::to_string(bytes.size()) + " bytes; Mystic 1.10's mystic.dat is " +
                     std::to_string(Config::Size));
  }
  const auto layout = PascalString(bytes, Config::DataChanged, 8);
  if (!layout || *layout != DataLayout) {
    return Fault(name, 0,
                 "holds data of layout '" + platform::EscapeControls(layout.value_or("?")) +
                     "'; the door reads Mystic's of 1.10 A11 only (records.pas of 1.10)");
  }
  const auto board = PascalString(bytes, Config::BbsName, Config::NameRoom);
  const auto sysop = PascalString(bytes, Config::SysopName, Config::NameRoom);
  const auto system = PascalString(bytes, Config::SystemPath, Config::PathRoom);
  const auto data = PascalString(bytes, Config::DataPath, Config::PathRoom);
  if (!board || !sysop || !system || !data) {
    return Fault(name, 0, "has a string longer than its field: it is no Mystic 1.10 mystic.dat");
  }
  into.totalCalls = ReadLongint(Bytes(bytes), Config::SystemCalls);
  into.boardName = *board;
  into.sysopName = *sysop;
  into.bbsLocation.clear();
  systemPath = *system;
  dataPath = *data;
  return std::nullopt;
}

std::optional<FiguresFault> ReadMysticHistory(const std::string& name, std::string_view bytes,
                                              const platform::DosDate& today, HostFigures& into) {
  static_cast<void>(name);
  into.uploads = into.uploadKilobytes = into.downloads = into.downloadKilobytes = 0;
  into.callsToday = 0;
  // A day the host is still writing at the end is left for the next run.
  for (std::size_t n = 0; n < bytes.size() / History::Size; ++n) {
    const hostfiles::ConstBytes day = Bytes(bytes.substr(n * History::Size, History::Size));
    into.downloads += ReadWord(day, History::Downloads);
    into.uploads += ReadWord(day, History::Uploads);
    into.downloadKilobytes += ReadLongint(day, History::DownloadKb);
    into.uploadKilobytes += ReadLongint(day, History::UploadKb);
    if (SameDay(ReadLongint(day, History::Date), today)) {
      into.callsToday += ReadLongint(day, History::Calls);
    }
  }
  return std::nullopt;
}

std::optional<FiguresFault> ReadMysticUsers(const std::string& name, std::string_view bytes,
                                            HostFigures& into) {
  into.topCaller.clear();
  into.topUploader.clear();
  into.topCallerCalls = into.topUploaderUploads = 0;
  std::int64_t mostCalls = -1;
  std::int64_t mostUploads = -1;
  for (std::size_t n = 0; n < bytes.size() / User::Size; ++n) {
    const std::string_view record = bytes.substr(n * User::Size, User::Size);
    const hostfiles::ConstBytes user = Bytes(record);
    const auto handle = PascalString(record, User::Handle, User::HandleRoom);
    if (!handle) {
      return Fault(
          name, 0,
          "user " + std::to_string(n + 1) +
              "'s handle is longer than its 30 characters: " + "it is no Mystic 1.10 users.dat");
    }
    if ((ReadLongint(user, User::Flags) & User::Deleted) != 0 || handle->empty()) continue;
    const std::int64_t calls = ReadLongint(user, User::Calls);
    const std::int64_t uploads = ReadLongint(user, User::Uploads);
    // The earlier user keeps a tie.
    if (calls > mostCalls) {
      mostCalls = calls;
      into.topCaller = *handle;
      into.topCallerCalls = calls;
    }
    if (uploads > mostUploads) {
      mostUploads = uploads;
      into.topUploader = *handle;
      into.topUploaderUploads = uploads;
    }
  }
  return std::nullopt;
}

FiguresRead ReadMysticFigures(const std::string& dir, const platform::DosDate& today) {
  HostFigures host;
  const auto fail = [](std::optional<FiguresFault> fault) {
    return FiguresRead{std::nullopt, std::move(fault)};
  };
  const std::string configName = figures::Joined(dir, "mystic.dat");
  const figures::SourceFile config = figures::ReadBelow(dir, "mystic.dat", MostConfigBytes);
  if (config.missing) {
    return fail(Fault(configName, 0, "does not exist: DIR is Mystic's top directory"));
  }
  if (config.fault) return fail(config.fault);
  std::string systemPath;
  std::string dataPath;
  if (auto fault = ReadMysticConfig(configName, config.bytes, host, systemPath, dataPath)) {
    return fail(fault);
  }
  std::string why;
  const auto data = DataBelow(systemPath, dataPath, why);
  if (!data) return fail(Fault(configName, 0, why));

  const std::string historyName = figures::Joined(dir, *data + "history.dat");
  const figures::SourceFile history =
      figures::ReadBelow(dir, *data + "history.dat", MostHistoryBytes);
  if (history.fault) return fail(history.fault);
  // No history yet is a board that has had no call yet.
  if (auto fault = ReadMysticHistory(historyName, history.bytes, today, host)) return fail(fault);

  const std::string usersName = figures::Joined(dir, *data + "users.dat");
  const figures::SourceFile users = figures::ReadBelow(dir, *data + "users.dat", MostUserBytes);
  if (users.fault) return fail(users.fault);
  if (auto fault = ReadMysticUsers(usersName, users.bytes, host)) return fail(fault);
  return {FitFigures(host, HostEncoding::Cp437), std::nullopt};
}

}  // namespace host
