// The board's figures from a host of today. The old host kept its totals in
// BBS.DAT, its last caller in LASTCALL.DAT and its name, sysop and location
// in the node configuration; the statistics screen reads those three records.
// Today's hosts keep the same facts in files of their own, each in its own
// form. A reader per host turns them into one BoardFigures, and the bridge
// writes the three records from it for the run.
//
//   text:FILE        the figures written by hand, in the form the host-file
//                    tool reads (Name = value), read afresh each run
//   synchronet:DIR   Synchronet 3.20 or later: ctrl/dsts.ini, ctrl/main.ini
//                    and data/user/user.tab
//   enigma:DIR       ENiGMA½ 0.0.x and 0.5.x: db/system.sqlite3,
//                    db/user.sqlite3 and config/config.hjson
//   mystic:DIR       Mystic 1.10 (data layout 1.10 A11): mystic.dat, and
//                    history.dat and users.dat in its data directory
//
// What goes where is the same for every host: TotalCalls all logons since
// the board opened, CallsToday today's, CountB and TotalB the uploads
// (files, kilobytes), CountA and TotalA the downloads, NumberA and TextA
// the caller with the most calls, NumberB and TextB the one with the most
// uploads. A figure a host does not keep is 0, a text it does not keep is
// empty.
//
// The readers only read: nothing is written, a database is opened read-only
// and waited on for at most FiguresBusyMilliseconds, and no file is reached
// through a symbolic link below the directory the setting names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hostfiles/board_totals.h"
#include "hostfiles/last_caller.h"
#include "hostfiles/node_config.h"
#include "platform/dos/runtime.h"

namespace host {

enum class FiguresKind { Text, Synchronet, Enigma, Mystic };

// "text", "synchronet", "enigma", "mystic": the setting's words.
std::string_view FiguresKindName(FiguresKind kind);

struct FiguresSource {
  FiguresKind kind = FiguresKind::Text;
  std::string path;
};

// A setting's value, KIND:PATH. Without a source, problem says what is
// wrong with the value, for the settings reader's message.
struct FiguresSourceRead {
  std::optional<FiguresSource> source;
  std::string problem;
};
FiguresSourceRead ParseFiguresSource(std::string_view value);

// The longest a reader waits for a database the host is writing to.
inline constexpr int FiguresBusyMilliseconds = 250;

// What a host keeps, at the widths it keeps it, before it is fitted into
// the records. Texts are in the host's own encoding.
struct HostFigures {
  std::int64_t totalCalls = 0;
  std::int64_t callsToday = 0;
  std::int64_t uploads = 0;  // files
  std::int64_t uploadKilobytes = 0;
  std::int64_t downloads = 0;
  std::int64_t downloadKilobytes = 0;
  std::string topCaller;
  std::int64_t topCallerCalls = 0;
  std::string topUploader;
  std::int64_t topUploaderUploads = 0;
  std::string boardName;
  std::string sysopName;
  std::string bbsLocation;
};

// How a host's texts come: as CP437 bytes already (the DOS-era hosts and
// the text form's \xNN), or as UTF-8 where they are UTF-8 and CP437 where
// they are not (the bridge's rule for names in drop files).
enum class HostEncoding { Cp437, Utf8OrCp437 };

// The figures at the widths the records hold them, the texts in CP437
// without control characters, each cut to its field.
struct BoardFigures {
  std::int32_t totalCalls = 0;
  std::uint16_t callsToday = 0;
  std::uint16_t countA = 0;  // downloads, files
  std::uint16_t countB = 0;  // uploads, files
  std::int32_t totalA = 0;   // downloads, kilobytes
  std::int32_t totalB = 0;   // uploads, kilobytes
  std::int16_t numberA = 0;  // the top caller's calls
  std::int16_t numberB = 0;  // the top uploader's uploads
  std::string textA;         // the top caller
  std::string textB;         // the top uploader
  std::string boardName;
  std::string sysopName;
  std::string bbsLocation;
  // The record fields whose value did not fit and was clamped (a number) or
  // cut (a text), by their record names, in record order: for the log.
  std::vector<std::string> clamped;
};

BoardFigures FitFigures(const HostFigures& host, HostEncoding encoding);

// The three records the statistics run reads, filled from the figures. Every
// byte the door does not read stays zero: no host of today has anything to
// put there, and zero is what the door's own blank records hold.
struct FigureRecords {
  hostfiles::BoardTotalsRecord boardTotals;
  hostfiles::LastCallerRecord lastCaller;
  hostfiles::NodeConfigRecord nodeConfig;
};
FigureRecords BuildFigureRecords(const BoardFigures& figures);

// A source that cannot be read, or whose content is not what its kind
// defines: the file, the line where the file has lines (0: the file as a
// whole) and what was wrong.
struct FiguresFault {
  std::string file;
  int line = 0;
  std::string problem;
};

// The message for a sysop: "FILE line N: PROBLEM".
std::string FaultText(const FiguresFault& fault);

struct FiguresRead {
  std::optional<BoardFigures> figures;
  std::optional<FiguresFault> fault;
};

// Reads the source; today is the local date that "today" means (the DOS
// clock's, so that a test can fix it).
FiguresRead ReadFigures(const FiguresSource& source, const platform::DosDate& today);

// text: the text of a figures file; path names it in a fault.
FiguresRead ParseTextFigures(std::string_view path, std::string_view text);
FiguresRead ReadTextFigures(const std::string& file);

}  // namespace host
