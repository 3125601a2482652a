// enigma:DIR's three inputs, each whatever the host's files hold: the first
// byte picks which. 0: the text of config/config.hjson; 1 and 2: the bytes
// of db/system.sqlite3 or db/user.sqlite3, opened read-only in memory; 3:
// the host's own schema with the rest as the stored values, one a line, so
// that the fuzzer reaches the number rules without building a database.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/figures_checks.h"
#include "host/figures_enigma.h"

namespace {

constexpr platform::DosDate Today{2026, 3, 14, 6};

constexpr const char* Schema =
    "CREATE TABLE system_stat (stat_name VARCHAR PRIMARY KEY NOT NULL, stat_value VARCHAR NOT "
    "NULL);"
    "CREATE TABLE system_event_log (id INTEGER PRIMARY KEY, timestamp DATETIME NOT NULL, "
    "log_name VARCHAR NOT NULL, log_value VARCHAR NOT NULL, UNIQUE(timestamp, log_name));"
    "CREATE TABLE user (id INTEGER PRIMARY KEY, user_name VARCHAR NOT NULL, UNIQUE(user_name));"
    "CREATE TABLE user_property (user_id INTEGER NOT NULL, prop_name VARCHAR NOT NULL, "
    "prop_value VARCHAR, UNIQUE(user_id, prop_name));";

void Check(const std::optional<host::FiguresFault>& fault, const host::HostFigures& figures) {
  CheckFiguresPart(fault, figures, host::HostEncoding::Utf8OrCp437);
}

void Bind(sqlite3_stmt* statement, int at, std::string_view text) {
  sqlite3_bind_text(statement, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void FromValues(std::string_view values) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, Schema, nullptr, nullptr, nullptr);
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start <= values.size();) {
    const std::size_t end = std::min(values.find('\n', start), values.size());
    lines.push_back(values.substr(start, end - start));
    start = end + 1;
  }
  constexpr const char* Stats[] = {"login_count", "ul_total_count", "ul_total_bytes",
                                   "dl_total_count", "dl_total_bytes"};
  sqlite3_stmt* stat = nullptr;
  sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO system_stat VALUES (?1, ?2)", -1, &stat, nullptr);
  sqlite3_stmt* user = nullptr;
  sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO user VALUES (?1, ?2)", -1, &user, nullptr);
  sqlite3_stmt* prop = nullptr;
  sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO user_property VALUES (?1, ?2, ?3)", -1, &prop,
                     nullptr);
  for (std::size_t i = 0; i < lines.size() && i < 64; ++i) {
    if (i < 5) {
      sqlite3_bind_text(stat, 1, Stats[i], -1, SQLITE_STATIC);
      Bind(stat, 2, lines[i]);
      sqlite3_step(stat);
      sqlite3_reset(stat);
      continue;
    }
    // Then users, each a name line and a count line.
    const auto id = static_cast<int>((i - 5) / 2 + 1);
    if ((i - 5) % 2 == 0) {
      sqlite3_bind_int(user, 1, id);
      Bind(user, 2, lines[i]);
      sqlite3_step(user);
      sqlite3_reset(user);
    } else {
      sqlite3_bind_int(prop, 1, id);
      sqlite3_bind_text(prop, 2, id % 2 == 0 ? "ul_total_count" : "login_count", -1, SQLITE_STATIC);
      Bind(prop, 3, lines[i]);
      sqlite3_step(prop);
      sqlite3_reset(prop);
    }
  }
  sqlite3_finalize(stat);
  sqlite3_finalize(user);
  sqlite3_finalize(prop);
  host::HostFigures figures;
  Check(host::ReadEnigmaSystem(db, "system.sqlite3", Today, figures), figures);
  Check(host::ReadEnigmaUsers(db, "user.sqlite3", figures), figures);
  sqlite3_close(db);
}

void FromImage(std::string_view image, bool system) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr);
  // SQLite reads the image in place and never writes to it.
  std::string bytes(image);
  if (sqlite3_deserialize(db, "main", reinterpret_cast<unsigned char*>(bytes.data()),
                          static_cast<sqlite3_int64>(bytes.size()),
                          static_cast<sqlite3_int64>(bytes.size()),
                          SQLITE_DESERIALIZE_READONLY) == SQLITE_OK) {
    host::HostFigures figures;
    Check(system ? host::ReadEnigmaSystem(db, "system.sqlite3", Today, figures)
                 : host::ReadEnigmaUsers(db, "user.sqlite3", figures),
          figures);
  }
  sqlite3_close(db);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      host::HostFigures figures;
      Check(host::ReadEnigmaBoardName("config.hjson", rest, figures), figures);
      break;
    }
    case 1:
    case 2:
      FromImage(rest, data[0] % 4 == 1);
      break;
    default:
      FromValues(rest);
      break;
  }
  return 0;
}
