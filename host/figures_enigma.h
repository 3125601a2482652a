// enigma:DIR, ENiGMA½ (github.com/NuSkooler/enigma-bbs; read at 0.5.0-beta,
// whose schemas and names 0.0.x shares). DIR is its top directory:
//
//   config/config.hjson  general.boardName (core/config_default.js gives the
//                        name when the file does not)
//   db/system.sqlite3    system_stat (core/database.js): login_count,
//                        ul_total_count, ul_total_bytes, dl_total_count,
//                        dl_total_bytes (core/system_property.js, written by
//                        core/user_login.js and core/file_transfer.js);
//                        system_event_log rows named user_login_history, one
//                        per logon (core/system_log.js), today's counted by
//                        their local date as core/bbs.js counts them
//   db/user.sqlite3      user and user_property (core/database.js): each
//                        user's login_count and ul_total_count
//                        (core/user_property.js); user 1 is the sysop
//                        (core/user.js RootUserID), whose user_name and
//                        location property are the sysop and the location
//
// ENiGMA½ writes numbers into VARCHAR columns as text, some as "12.0" (see
// the repair in core/database.js); both read as 12. The kilobytes are the
// bytes divided by 1024, as its own drop files give them (core/dropfile.js).
#pragma once

#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>

#include "host/figures.h"

namespace host {

FiguresRead ReadEnigmaFigures(const std::string& dir, const platform::DosDate& today);

// The parts, on a database already open (a test's or a fuzzer's in memory);
// name is the file a fault names.
std::optional<FiguresFault> ReadEnigmaSystem(sqlite3* db, const std::string& name,
                                             const platform::DosDate& today, HostFigures& into);
std::optional<FiguresFault> ReadEnigmaUsers(sqlite3* db, const std::string& name,
                                            HostFigures& into);
// The board's name from config.hjson's text.
std::optional<FiguresFault> ReadEnigmaBoardName(const std::string& name, std::string_view text,
                                                HostFigures& into);

}  // namespace host
