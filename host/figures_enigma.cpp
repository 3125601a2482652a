#include "host/figures_enigma.h"

#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "host/figures_files.h"
#include "host/hjson.h"
#include "platform/base/settings.h"

namespace host {

namespace {

using figures::Fault;

constexpr std::string_view ConfigFile = "config/config.hjson";
constexpr std::string_view SystemFile = "db/system.sqlite3";
constexpr std::string_view UserFile = "db/user.sqlite3";
// A configuration is a few dozen kilobytes; past this it is no configuration.
constexpr std::size_t MostConfigBytes = std::size_t{4} * 1024 * 1024;
// What ENiGMA½ calls a board whose configuration names none
// (core/config_default.js), in its own UTF-8.
constexpr std::string_view DefaultBoardName = "Another Fine ENiGMA\xc2\xbd BBS";
constexpr std::int64_t SysopUserId = 1;

// A whole number as ENiGMA½ leaves it in a text column: digits, perhaps
// with a sign, perhaps followed by a fraction that parseInt drops. Past the
// int64 range it saturates (the records clamp it later anyway).
std::optional<std::int64_t> StoredNumber(std::string_view text) {
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  std::size_t i = 0;
  std::int64_t value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    const int digit = text[i] - '0';
    value = value > (std::numeric_limits<std::int64_t>::max() - digit) / 10
                ? std::numeric_limits<std::int64_t>::max()
                : value * 10 + digit;
    ++i;
  }
  if (i == 0) return std::nullopt;
  if (i < text.size() && text[i] == '.') {
    std::size_t fraction = ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == fraction) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  return negative ? -value : value;
}

using Statement = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>;

std::string DatabaseProblem(sqlite3* db) {
  const int code = sqlite3_errcode(db);
  std::string problem = platform::EscapeControls(sqlite3_errmsg(db));
  if (code == SQLITE_BUSY || code == SQLITE_LOCKED) {
    problem += " (the host held it longer than " + std::to_string(FiguresBusyMilliseconds) + " ms)";
  }
  return problem;
}

bool Busy(sqlite3* db) {
  const int code = sqlite3_errcode(db);
  return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

// Runs sql with its text parameters, calling row for every row; a fault
// names the file and SQLite's word for what went wrong.
std::optional<FiguresFault> Query(
    sqlite3* db, const std::string& name, const char* sql,
    const std::vector<std::string>& parameters,
    const std::function<std::optional<FiguresFault>(sqlite3_stmt*)>& row) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
    if (Busy(db)) return Fault(name, "cannot be read: " + DatabaseProblem(db));
    return Fault(name, "is not an ENiGMA\xc2\xbd database: " + DatabaseProblem(db));
  }
  const Statement statement(raw, sqlite3_finalize);
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    sqlite3_bind_text(raw, static_cast<int>(i + 1), parameters[i].c_str(), -1, SQLITE_TRANSIENT);
  }
  for (;;) {
    const int step = sqlite3_step(raw);
    if (step == SQLITE_DONE) return std::nullopt;
    if (step != SQLITE_ROW) return Fault(name, "cannot be read: " + DatabaseProblem(db));
    if (auto fault = row(raw)) return fault;
  }
}

std::string ColumnText(sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  const int bytes = sqlite3_column_bytes(statement, column);
  return text == nullptr
             ? std::string()
             : std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(bytes));
}

// A stored value as a number; NULL, which the schema allows, is 0.
std::optional<FiguresFault> ColumnNumber(sqlite3_stmt* statement, int column,
                                         const std::string& name, const std::string& what,
                                         std::int64_t& number) {
  if (sqlite3_column_type(statement, column) == SQLITE_NULL) {
    number = 0;
    return std::nullopt;
  }
  const std::string text = ColumnText(statement, column);
  const auto value = StoredNumber(text);
  if (!value) {
    return Fault(name, what + " is '" + platform::EscapeControls(text) + "', not a number");
  }
  number = *value;
  return std::nullopt;
}

// A read transaction around the queries of one database, so that they see
// one moment of it; it lasts only as long as the few queries.
std::optional<FiguresFault> InTransaction(
    sqlite3* db, const std::string& name,
    const std::function<std::optional<FiguresFault>()>& read) {
  if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return Fault(name, "cannot be read: " + DatabaseProblem(db));
  }
  auto fault = read();
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  return fault;
}

std::string IsoDate(const platform::DosDate& d) {
  char text[16];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u", static_cast<unsigned>(d.year % 10000),
                static_cast<unsigned>(d.month % 100), static_cast<unsigned>(d.day % 100));
  return text;
}

// The user with the highest value of a property; the lowest user number
// wins a tie, as the first to get there.
std::optional<FiguresFault> TopUser(sqlite3* db, const std::string& name, const char* property,
                                    std::string& who, std::int64_t& most) {
  who.clear();
  most = 0;
  bool any = false;
  return Query(
      db, name,
      "SELECT u.user_name, p.prop_value FROM user_property p JOIN user u ON u.id = p.user_id "
      "WHERE p.prop_name = ?1 ORDER BY u.id",
      {property}, [&](sqlite3_stmt* row) -> std::optional<FiguresFault> {
        const std::string user = ColumnText(row, 0);
        std::int64_t value = 0;
        if (auto fault = ColumnNumber(row, 1, name,
                                      "the " + std::string(property) + " of user '" +
                                          platform::EscapeControls(user) + "'",
                                      value)) {
          return fault;
        }
        if (!any || value > most) {
          any = true;
          who = user;
          most = value;
        }
        return std::nullopt;
      });
}

// ---- opening a database without disturbing the host ---------------------

using Database = std::unique_ptr<sqlite3, int (*)(sqlite3*)>;

std::string UriPath(std::string_view path) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : path) {
    const auto b = static_cast<unsigned char>(c);
    const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                       c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out.push_back(c);
    } else {
      out += {'%', Hex[b >> 4], Hex[b & 15]};
    }
  }
  return out;
}

struct Opened {
  Database db{nullptr, sqlite3_close};
  bool immutable = false;
  figures::Entry before;  // the file as it stood when opened immutable
  std::optional<FiguresFault> fault;
};

// How a database is opened depends on its journal. In WAL mode, with the
// host running, -wal and -shm stand beside it, and a read-only connection
// reads through them without ever making the host wait. With no -wal there
// is nobody writing, but a read-only connection would create -wal and -shm
// itself, files in the host's directory owned by whoever runs the door; so
// the file is read as immutable (no journal, no locks) and looked at again
// afterwards: a write in between would have made a -wal appear. In the old
// rollback mode the connection takes a shared lock only while it reads.
Opened OpenDatabase(const std::string& dir, std::string_view relative) {
  Opened opened;
  const std::string name = figures::Joined(dir, relative);
  const figures::SourceFile head = figures::ReadHead(dir, relative, 100);
  if (head.missing) {
    opened.fault = Fault(name, "does not exist");
    return opened;
  }
  if (head.fault) {
    opened.fault = head.fault;
    return opened;
  }
  if (head.bytes.size() < 100 ||
      head.bytes.compare(0, 16, std::string("SQLite format 3\0", 16)) != 0) {
    opened.fault = Fault(name, "is not an SQLite database");
    return opened;
  }
  const bool wal = head.bytes[18] == 2 || head.bytes[19] == 2;
  const std::string walName = std::string(relative) + "-wal";
  const std::string shmName = std::string(relative) + "-shm";
  const figures::Entry walFile = figures::LookBelow(dir, walName);
  const figures::Entry shmFile = figures::LookBelow(dir, shmName);
  opened.immutable = wal && !(walFile.exists && shmFile.exists);
  if (opened.immutable) opened.before = figures::LookBelow(dir, relative);
  std::string why;
  const auto real = figures::RealDirectory(dir, why);
  if (!real) {
    opened.fault = Fault(dir, why);
    return opened;
  }
  const std::string uri = "file:" + UriPath(*real + "/" + std::string(relative)) +
                          (opened.immutable ? "?immutable=1" : "?mode=ro");
  sqlite3* raw = nullptr;
  // No link in any part of the name: the look above and this open see the
  // same file.
  const int rc = sqlite3_open_v2(
      uri.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW, nullptr);
  opened.db.reset(raw);
  if (rc != SQLITE_OK) {
    opened.fault = Fault(name, "cannot be opened: " + (raw != nullptr ? DatabaseProblem(raw)
                                                                      : std::string("no memory")));
    return opened;
  }
  sqlite3_busy_timeout(raw, FiguresBusyMilliseconds);
  return opened;
}

// Reads one database with read; an immutable read counts only when the
// file did not change under it.
std::optional<FiguresFault> WithDatabase(
    const std::string& dir, std::string_view relative,
    const std::function<std::optional<FiguresFault>(sqlite3*, const std::string&)>& read) {
  const std::string name = figures::Joined(dir, relative);
  Opened opened = OpenDatabase(dir, relative);
  if (opened.fault) return opened.fault;
  if (auto fault = read(opened.db.get(), name)) return fault;
  opened.db.reset();
  if (!opened.immutable) return std::nullopt;
  const figures::Entry after = figures::LookBelow(dir, relative);
  const bool same = after.exists && after.inode == opened.before.inode &&
                    after.device == opened.before.device && after.size == opened.before.size &&
                    after.modifiedNs == opened.before.modifiedNs;
  if (same && !figures::LookBelow(dir, std::string(relative) + "-wal").exists) return std::nullopt;
  // The host started writing while the door read: now its -wal and -shm
  // are there, and the read-only way through them is the right one.
  Opened again = OpenDatabase(dir, relative);
  if (again.fault) return again.fault;
  if (again.immutable) return Fault(name, "changed while it was read; the figures were not taken");
  return read(again.db.get(), name);
}

}  // namespace

std::optional<FiguresFault> ReadEnigmaSystem(sqlite3* db, const std::string& name,
                                             const platform::DosDate& today, HostFigures& into) {
  return InTransaction(db, name, [&]() -> std::optional<FiguresFault> {
    const std::pair<const char*, std::int64_t*> stats[] = {
        {"login_count", &into.totalCalls},           {"ul_total_count", &into.uploads},
        {"ul_total_bytes", &into.uploadKilobytes},   {"dl_total_count", &into.downloads},
        {"dl_total_bytes", &into.downloadKilobytes},
    };
    for (const auto& [stat, target] : stats) {
      *target = 0;  // a board that has had no upload yet has no row for it
      auto fault = Query(db, name, "SELECT stat_value FROM system_stat WHERE stat_name = ?1",
                         {stat}, [&, stat = stat, target = target](sqlite3_stmt* row) {
                           return ColumnNumber(row, 0, name, "the " + std::string(stat), *target);
                         });
      if (fault) return fault;
    }
    into.uploadKilobytes /= 1024;
    into.downloadKilobytes /= 1024;
    into.callsToday = 0;
    return Query(db, name,
                 "SELECT COUNT(*) FROM system_event_log WHERE log_name = 'user_login_history' "
                 "AND DATE(timestamp, 'localtime') = ?1",
                 {IsoDate(today)}, [&](sqlite3_stmt* row) -> std::optional<FiguresFault> {
                   into.callsToday = sqlite3_column_int64(row, 0);
                   return std::nullopt;
                 });
  });
}

std::optional<FiguresFault> ReadEnigmaUsers(sqlite3* db, const std::string& name,
                                            HostFigures& into) {
  return InTransaction(db, name, [&]() -> std::optional<FiguresFault> {
    if (auto fault = TopUser(db, name, "login_count", into.topCaller, into.topCallerCalls)) {
      return fault;
    }
    if (auto fault =
            TopUser(db, name, "ul_total_count", into.topUploader, into.topUploaderUploads)) {
      return fault;
    }
    into.sysopName.clear();
    into.bbsLocation.clear();
    const std::string sysop = std::to_string(SysopUserId);
    if (auto fault = Query(db, name, "SELECT user_name FROM user WHERE id = ?1", {sysop},
                           [&](sqlite3_stmt* row) -> std::optional<FiguresFault> {
                             into.sysopName = ColumnText(row, 0);
                             return std::nullopt;
                           })) {
      return fault;
    }
    return Query(
        db, name,
        "SELECT prop_value FROM user_property WHERE user_id = ?1 AND prop_name = 'location'",
        {sysop}, [&](sqlite3_stmt* row) -> std::optional<FiguresFault> {
          into.bbsLocation = ColumnText(row, 0);
          return std::nullopt;
        });
  });
}

std::optional<FiguresFault> ReadEnigmaBoardName(const std::string& name, std::string_view text,
                                                HostFigures& into) {
  const HjsonRead read = ParseHjson(text);
  if (!read.value) return FiguresFault{name, read.line, platform::EscapeControls(read.problem)};
  if (read.value->kind != HjsonValue::Kind::Object) {
    return Fault(name, "holds no configuration object");
  }
  const HjsonValue* general = read.value->Member("general");
  const HjsonValue* board = general == nullptr ? nullptr : general->Member("boardName");
  if (board == nullptr) {
    into.boardName = std::string(DefaultBoardName);
    return std::nullopt;
  }
  if (board->kind != HjsonValue::Kind::Scalar) {
    return Fault(name, "general.boardName is not a text");
  }
  // @reference:, @environment: and @file: are resolved inside ENiGMA½ from
  // its own environment and files; the door sees neither.
  for (const std::string_view directive : {"@reference:", "@environment:", "@file:"}) {
    if (board->text.starts_with(directive)) {
      return Fault(name, "general.boardName is '" + platform::EscapeControls(board->text) +
                             "', which only ENiGMA\xc2\xbd itself resolves: write the name there");
    }
  }
  into.boardName = board->text;
  return std::nullopt;
}

FiguresRead ReadEnigmaFigures(const std::string& dir, const platform::DosDate& today) {
  HostFigures host;
  const figures::SourceFile config = figures::ReadBelow(dir, ConfigFile, MostConfigBytes);
  const std::string configName = figures::Joined(dir, ConfigFile);
  if (config.missing) return {std::nullopt, FiguresFault{configName, 0, "does not exist"}};
  if (config.fault) return {std::nullopt, config.fault};
  if (auto fault = ReadEnigmaBoardName(configName, config.bytes, host)) {
    return {std::nullopt, fault};
  }
  if (auto fault = WithDatabase(dir, SystemFile, [&](sqlite3* db, const std::string& name) {
        return ReadEnigmaSystem(db, name, today, host);
      })) {
    return {std::nullopt, fault};
  }
  if (auto fault = WithDatabase(dir, UserFile, [&](sqlite3* db, const std::string& name) {
        return ReadEnigmaUsers(db, name, host);
      })) {
    return {std::nullopt, fault};
  }
  return {FitFigures(host, HostEncoding::Utf8OrCp437), std::nullopt};
}

}  // namespace host
