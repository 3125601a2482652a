// mystic:DIR, Mystic BBS 1.10, by the record layouts of its records.pas
// (github.com/FIDOSOFT/mysticbbs, mystic/records.pas at 1.10 A38, whose
// data files are those of 1.10 A11: mysDataChanged). Records are packed
// ({$PACKRECORDS 1}), little-endian, strings Pascal's (a length byte, then
// room characters), sets of 1..26 four bytes. DIR is its top directory:
//
//   mystic.dat   RecConfig, 5282 bytes: DataChanged String[8] at 0 (the
//                data layout, "1.10 A11"), SystemCalls LongInt at 9 (the
//                caller number, counted per logon in bbs_user.pas),
//                SystemPath String[80] at 17, DataPath String[80] at 98,
//                BBSName String[30] at 989, SysopName String[30] at 1020
//   DATA/history.dat  RecHistory, 64 bytes a day (bbs_core.pas,
//                UpdateHistory): Date LongInt at 0 (a DOS packed date and
//                time), Downloads Word at 8, Uploads Word at 10, DownloadKB
//                LongInt at 12, UploadKB LongInt at 16, Calls LongInt at 20
//   DATA/users.dat    RecUser, 1536 bytes a user: Flags LongInt at 4
//                (UserDeleted = 4), Handle String[30] at 8, Calls LongInt at
//                1052, ULs LongInt at 1070
//
// The uploads and downloads are the sums over every day of the history;
// 1.10 keeps no board location, so that text stays empty. Mystic 1.12
// changed its records, and its records.pas is not in any public repository
// the door could be checked against: data files of any layout but 1.10
// A11's are refused with a message saying so.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/figures.h"

namespace host {

FiguresRead ReadMysticFigures(const std::string& dir, const platform::DosDate& today);

// The parts, on the files' bytes; name is the file a fault names.
// mystic.dat: the caller number and the names, and where the data lives
// (DataPath, and SystemPath that it usually starts with).
std::optional<FiguresFault> ReadMysticConfig(const std::string& name, std::string_view bytes,
                                             HostFigures& into, std::string& systemPath,
                                             std::string& dataPath);
std::optional<FiguresFault> ReadMysticHistory(const std::string& name, std::string_view bytes,
                                              const platform::DosDate& today, HostFigures& into);
std::optional<FiguresFault> ReadMysticUsers(const std::string& name, std::string_view bytes,
                                            HostFigures& into);

}  // namespace host
