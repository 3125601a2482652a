// Each host's board as the figures tests lay it out, from that host's own
// definition: the files it writes (for ENiGMA½, databases with its own
// schema), holding the same board as the sample one (Kelvarin Point BBS,
// 48213 calls, Eva Hale the top caller, Tom Beck the top uploader), so that
// a screen made from any of them can be told from one made by hand only by
// where it came from. The readers' unit tests and the end-to-end runs
// build their boards from here.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/figures_fixture.h"
#include "platform/dos/runtime.h"

namespace host::fixture {

// The day every board's "today" is.
inline constexpr platform::DosDate BoardsToday{2026, 3, 14, 6};

namespace synchronet {

// ctrl/main.ini as Synchronet 3.20's configuration program writes it.
inline constexpr const char* MainIni =
    "name = Kelvarin Point BBS\n"
    "operator = Ann Marsh\n"
    "qwk_id = KELVARIN\n"
    "location = Harwich, Essex\n"
    "timezone = 0\n"
    "\n"
    "[dir]\n"
    "\tdata = ../data/\n"
    "\texec = ../exec/\n";

// ctrl/dsts.ini as getstats.c writes it (ini_style: a tab before each key).
inline constexpr const char* StatsIni =
    "Date = Mar 14 2026\n"
    "LastWrite = Sat Mar 14 12:01:02 2026 by putstats\n"
    "\n"
    "[Today]\n"
    "\tLogons = 37\n"
    "\tTimeon = 812\n"
    "\tUploads = 3\n"
    "\tUploadB = 1.5M\n"
    "[Total]\n"
    "\tLogons = 48213\n"
    "\tTimeon = 931044\n"
    "\tUploads = 1204\n"
    "\tUploadB = 380M\n"
    "\tDnloads = 5873\n"
    "\tDnloadB = 1693728767\n"
    "\tPosts = 20\n";

// One user.tab record: the fields at their enum user_field places
// (userfields.h), tab-separated, padded with tabs to 999 bytes and a LF.
inline std::string UserRecord(const std::string& alias, const std::string& misc,
                              const std::string& logons, const std::string& uploads) {
  std::vector<std::string> fields(66, "");
  fields[0] = "0";
  fields[1] = alias;
  fields[2] = alias + " Real";
  fields[16] = misc;
  fields[32] = logons;
  fields[42] = "123456";  // ULB
  fields[43] = uploads;
  std::string record;
  for (const std::string& f : fields) record += f + "\t";
  record.resize(999, '\t');
  return record + "\n";
}

inline std::string UserTable() {
  return UserRecord("Ann Marsh", "0", "50", "2") + UserRecord("Eva Hale", "c", "412", "12") +
         UserRecord("Gone Away", "1", "9999", "9999") +  // deleted
         UserRecord("Tom Beck", "0", "0x2a", "96") +
         UserRecord("Idle Slot", "40", "5000", "5000") +  // inactive
         UserRecord("", "0", "", "") +                    // never used
         UserRecord("Zo\xc3\xab", "0", "412", "96");      // ties lose to the earlier user
}

inline void MakeBoard(const HostTree& tree) {
  tree.Write("ctrl/main.ini", MainIni);
  tree.Write("ctrl/dsts.ini", StatsIni);
  tree.Write("data/user/user.tab", UserTable());
}

}  // namespace synchronet

namespace enigma {

// The tables as ENiGMA½ creates them (core/database.js, DB_INIT_TABLE).
inline constexpr const char* SystemSchema = R"(
CREATE TABLE IF NOT EXISTS system_stat (
    stat_name       VARCHAR PRIMARY KEY NOT NULL,
    stat_value      VARCHAR NOT NULL
);
CREATE TABLE IF NOT EXISTS system_event_log (
    id              INTEGER PRIMARY KEY,
    timestamp       DATETIME NOT NULL,
    log_name        VARCHAR NOT NULL,
    log_value       VARCHAR NOT NULL,
    UNIQUE(timestamp, log_name)
);
CREATE TABLE IF NOT EXISTS user_event_log (
    id              INTEGER PRIMARY KEY,
    timestamp       DATETIME NOT NULL,
    user_id         INTEGER NOT NULL,
    session_id      VARCHAR NOT NULL,
    log_name        VARCHAR NOT NULL,
    log_value       VARCHAR NOT NULL,
    UNIQUE(timestamp, user_id, session_id, log_name)
);)";

inline constexpr const char* UserSchema = R"(
CREATE TABLE IF NOT EXISTS user (
    id          INTEGER PRIMARY KEY,
    user_name   VARCHAR NOT NULL,
    UNIQUE(user_name)
);
CREATE TABLE IF NOT EXISTS user_property (
    user_id     INTEGER NOT NULL,
    prop_name   VARCHAR NOT NULL,
    prop_value  VARCHAR,
    UNIQUE(user_id, prop_name),
    FOREIGN KEY(user_id) REFERENCES user(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS user_property_id_and_name_index0
    ON user_property (user_id, prop_name);)";

// A board's statistics as ENiGMA½ leaves them: logons counted and logged
// (core/user_login.js), transfers counted (core/file_transfer.js), one of
// them in the "12.0" form its old binding wrote. Three of the logons are on
// 14 March 2026, two the day before; the times are around noon UTC, so the
// local date is the same in any time zone a test runs in.
inline constexpr const char* SystemRows = R"(
INSERT INTO system_stat VALUES ('login_count', '48213');
INSERT INTO system_stat VALUES ('ul_total_count', '1204.0');
INSERT INTO system_stat VALUES ('ul_total_bytes', '398458880');
INSERT INTO system_stat VALUES ('dl_total_count', '5873');
INSERT INTO system_stat VALUES ('dl_total_bytes', '1693728767');
INSERT INTO system_stat VALUES ('db_number_text_repair_v1', '3/0');
INSERT INTO system_event_log (timestamp, log_name, log_value) VALUES
  ('2026-03-13T11:00:00.000+00:00', 'user_login_history', '{"userId":2,"sessionId":"a"}'),
  ('2026-03-13T13:15:00.000+01:00', 'user_login_history', '{"userId":3,"sessionId":"b"}'),
  ('2026-03-14T06:01:00.000-06:00', 'user_login_history', '{"userId":2,"sessionId":"c"}'),
  ('2026-03-14T12:00:00.000+00:00', 'user_login_history', '{"userId":1,"sessionId":"d"}'),
  ('2026-03-14T12:30:00.000+00:00', 'user_login_history', '{"userId":3,"sessionId":"e"}'),
  ('2026-03-14T12:31:00.000+00:00', 'system_rumorz', 'not a logon');)";

inline constexpr const char* UserRows = R"(
INSERT INTO user VALUES (1, 'Ann Marsh');
INSERT INTO user VALUES (2, 'Eva Hale');
INSERT INTO user VALUES (3, 'Tom Beck');
INSERT INTO user VALUES (4, 'Zo' || char(235) || ' Quill');
INSERT INTO user_property VALUES (1, 'location', 'Harwich, Essex');
INSERT INTO user_property VALUES (1, 'login_count', '50');
INSERT INTO user_property VALUES (2, 'login_count', '412');
INSERT INTO user_property VALUES (3, 'login_count', '12.0');
INSERT INTO user_property VALUES (3, 'ul_total_count', '96');
INSERT INTO user_property VALUES (4, 'ul_total_count', '96');
INSERT INTO user_property VALUES (4, 'login_count', NULL);)";

inline constexpr const char* Config = R"(
{
    /*
        ENiGMA½ System Configuration
    */
    general: {
        //  Your BBS Name!
        boardName: Kelvarin Point BBS
        prettyBoardName: '|08Kelvarin |07Point'
    }
    paths: { db: "db/" }
}
)";

class SqliteFile {
 public:
  explicit SqliteFile(const std::string& path, bool wal = true) {
    sqlite3_open(path.c_str(), &db_);
    if (wal) Exec("PRAGMA journal_mode = WAL;");
  }
  SqliteFile(const SqliteFile&) = delete;
  SqliteFile& operator=(const SqliteFile&) = delete;
  ~SqliteFile() { sqlite3_close(db_); }
  void Exec(const std::string& sql) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "") << "\n"
        << sql;
  }

 private:
  sqlite3* db_ = nullptr;
};

// An ENiGMA½ tree, the databases closed as a stopped board leaves them.
inline void MakeBoard(const HostTree& tree, const std::string& systemExtra = "",
                      const std::string& userExtra = "", const std::string& config = Config) {
  tree.Write("config/config.hjson", config);
  tree.MakeDirectory("db");
  {
    SqliteFile system(tree.Path("db/system.sqlite3"));
    system.Exec(SystemSchema);
    system.Exec(SystemRows);
    if (!systemExtra.empty()) system.Exec(systemExtra);
  }
  SqliteFile user(tree.Path("db/user.sqlite3"));
  user.Exec(UserSchema);
  user.Exec(UserRows);
  if (!userExtra.empty()) user.Exec(userExtra);
}

}  // namespace enigma

namespace mystic {

// Records laid out byte by byte at the offsets of Mystic 1.10's records.pas.
class Record {
 public:
  explicit Record(std::size_t size) : bytes_(size, '\0') {}
  Record& Longint(std::size_t at, std::int32_t v) {
    for (int i = 0; i < 4; ++i)
      bytes_[at + i] = static_cast<char>(static_cast<std::uint32_t>(v) >> (8 * i));
    return *this;
  }
  Record& Word(std::size_t at, std::uint16_t v) {
    bytes_[at] = static_cast<char>(v);
    bytes_[at + 1] = static_cast<char>(v >> 8);
    return *this;
  }
  Record& Pascal(std::size_t at, const std::string& s) {
    bytes_[at] = static_cast<char>(s.size());
    bytes_.replace(at + 1, s.size(), s);
    return *this;
  }
  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// RecConfig (mystic.dat): DataChanged 0, SystemCalls 9, SystemPath 17,
// DataPath 98, BBSName 989, SysopName 1020; 5282 bytes.
inline std::string Config(const std::string& systemPath, const std::string& dataPath,
                          const std::string& layout = "1.10 A11") {
  return Record(5282)
      .Pascal(0, layout)
      .Longint(9, 48213)
      .Pascal(17, systemPath)
      .Pascal(98, dataPath)
      .Pascal(989, "Kelvarin Point BBS")
      .Pascal(1020, "Ann Marsh")
      .Bytes();
}

// DOS packed date and time, as PackTime makes it.
inline std::int32_t Packed(int year, int month, int day, int hour) {
  const auto date = static_cast<std::uint32_t>(((year - 1980) << 9) | (month << 5) | day);
  return static_cast<std::int32_t>((date << 16) | static_cast<std::uint32_t>(hour << 11));
}

// RecHistory (history.dat), 64 bytes a day: Date 0, Downloads 8, Uploads 10,
// DownloadKB 12, UploadKB 16, Calls 20.
inline std::string Day(std::int32_t date, std::uint16_t downloads, std::uint16_t uploads,
                       std::int32_t downloadKb, std::int32_t uploadKb, std::int32_t calls) {
  return Record(64)
      .Longint(0, date)
      .Word(8, downloads)
      .Word(10, uploads)
      .Longint(12, downloadKb)
      .Longint(16, uploadKb)
      .Longint(20, calls)
      .Bytes();
}

// RecUser (users.dat), 1536 bytes: Flags 4, Handle 8, Calls 1052, ULs 1070.
inline std::string User(const std::string& handle, std::int32_t flags, std::int32_t calls,
                        std::int32_t uploads) {
  return Record(1536)
      .Longint(4, flags)
      .Pascal(8, handle)
      .Pascal(39, handle + " Real")
      .Longint(1052, calls)
      .Longint(1070, uploads)
      .Bytes();
}

inline std::string Users() {
  return User("Ann Marsh", 0, 50, 2) + User("Eva Hale", 0x10, 412, 12) +
         User("Gone Away", 0x4, 9999, 9999) +  // UserDeleted
         User("Tom Beck", 0, 42, 96) + User("", 0, 0, 0) + User("Zo\x89", 0, 412, 96);
}

inline std::string Histories() {
  return Day(Packed(2026, 3, 12, 9), 1000, 200, 600000, 80000, 40) +
         Day(Packed(2026, 3, 13, 23), 4000, 1000, 1000000, 300000, 60) +
         Day(Packed(2026, 3, 14, 1), 873, 4, 54032, 9120, 37);
}

inline void MakeBoard(const HostTree& tree) {
  tree.Write("mystic.dat", Config("/home/bbs/mystic/", "/home/bbs/mystic/data/"));
  tree.Write("data/history.dat", Histories());
  tree.Write("data/users.dat", Users());
}

}  // namespace mystic

namespace text {

// A figures file as a sysop's script keeps it: every field, comments, a
// number in hexadecimal, a negative one, a quote and a CP437 byte.
inline constexpr const char* FullText =
    "# Kelvarin Point's figures, kept by the sysop's nightly script.\n"
    "TotalCalls = 48213\n"
    "CallsToday = 37\n"
    "CountB = 1204   # uploads\n"
    "TotalB = 389120\n"
    "CountA = 5873\n"
    "TotalA = 0x193D10\n"
    "NumberA = 412\n"
    "TextA = \"Eva Hale\"\n"
    "NumberB = -5\n"
    "TextB = \"Tom \\\"TB\\\" Beck\"\n"
    "\n"
    "BoardName = \"Kelvarin Point BBS\"\n"
    "SysopName = \"Ann Marsh\"\r\n"
    "BbsLocation = \"Harwich \\xAF Essex\"\n";

inline void MakeBoard(const HostTree& tree) {
  tree.Write("figures.txt", FullText);
}

}  // namespace text

}  // namespace host::fixture
