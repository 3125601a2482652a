// synchronet:DIR, Synchronet 3.20 or later (github.com/SynchronetBBS/sbbs,
// read at 3.22a). DIR is its top directory, with ctrl/ in it:
//
//   ctrl/main.ini        name, operator and location in its root section,
//                        and the data directory as [dir] data, relative to
//                        ctrl/ ("../data/" when not given) (scfglib1.c,
//                        read_main_cfg)
//   ctrl/dsts.ini        the system's statistics (getstats.c): Date, the day
//                        [Today] belongs to, and Logons, Uploads, UploadB,
//                        Dnloads, DnloadB in [Total] and [Today]
//   DATA/user/user.tab   the users (userdat.c, userfields.h): one 1000-byte
//                        line each, its fields in the order of enum
//                        user_field, tab-separated; alias, misc (hex, with
//                        DELETED and INACTIVE from sbbsdefs.h), logons, uls
//
// The .ini files are read as xpdev/ini_file.c reads them: ';' comments,
// [sections], "key = value" (blanks trimmed) or "key : value" (a literal,
// in quotes if it likes, with C escapes), keys in any letter case, the
// first of a key counting, and "!eof" ending the file. Numbers are read as
// strtoul reads them (0x hexadecimal, a leading 0 octal); byte counts may
// carry a K, M, G, T, P or E (parse_byte_count in xpdev/genwrap.c).
//
// Before 3.20 the same facts were in ctrl/main.cnf, ctrl/dsts.dab and
// data/user/user.dat; such a board is refused with a message saying so.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/figures.h"

namespace host {

FiguresRead ReadSynchronetFigures(const std::string& dir, const platform::DosDate& today);

// The parts, on the files' bytes; name is the file a fault names.
// main.ini: the board's name, sysop and location, and the data directory
// as written there.
std::optional<FiguresFault> ReadSynchronetMain(const std::string& name, std::string_view text,
                                               HostFigures& into, std::string& dataDir);
std::optional<FiguresFault> ReadSynchronetStats(const std::string& name, std::string_view text,
                                                const platform::DosDate& today, HostFigures& into);
std::optional<FiguresFault> ReadSynchronetUsers(const std::string& name, std::string_view bytes,
                                                HostFigures& into);

}  // namespace host
