// The host's files as the kit names them, in the host's directory, and how
// it opens one it shares with the host and the other nodes: with DOS
// sharing, tried again at once when refused.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/dos/counted_string.h"
#include "platform/dos/record_file.h"

namespace door {

// A file of the host's directory: BbsDirectory (PCEXPRESS with a closing
// backslash, or empty for the current directory) followed by the name.
platform::Text BbsFileName(std::string_view name);
// The node's own two files: the base name followed by the node number.
platform::Text DoorInfoFileName();
platform::Text NodeConfigFileName();

// Attempts in a row, without pause, before a refused open counts as failed.
inline constexpr int OpenAttempts = 21;

// Opens name as a file of records with read and write access, others
// allowed to read (or not) and never to write. Each attempt takes whatever
// code is pending, so a code left by an earlier unchecked operation costs
// one attempt and the next one opens the file again. True when it opened.
bool OpenHostFile(platform::RecordFile& file, std::string_view name, std::size_t recordSize,
                  bool othersMayRead);

}  // namespace door
