// DOS file names on the Linux file system.
//
// A DOS name uses `\` between its parts and is not case-sensitive; a leading
// drive letter stands for the Linux directory the drive is mapped to (the
// settings KELVARIN_DRIVE_<letter>, handed over by the program's start). A name without a drive is
// a Linux path, with
// `\` or `/` between its parts, absolute or relative to the current directory.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The Linux directory of each drive A: .. Z:, empty where a drive is not
// mapped. Every program start sets all 26; a test sets the one it needs.
void SetDriveRoots(const std::array<std::string, 26>& roots);
void SetDriveRoot(char drive, std::string root);

// The Linux path of a DOS name. error is 0 when every part was found; 3 (path
// not found) when the drive is not mapped or a directory part is missing or is
// not a directory; 2 (file not found) when only the last part is missing, or
// the name is empty or holds a NUL byte. With 2 or 3 the path is still given,
// the missing parts spelled as in the name, so that a caller can report it;
// a name holding a NUL byte gives an empty path, since the Linux calls would
// silently cut it there and reach a different file.
// Each part is matched exactly first; when that name does not exist, a name
// differing only in the case of ASCII letters is taken (the first in byte order
// when there are several).
std::string ResolveDosName(std::string_view dosName, std::uint16_t& error);

// The Linux path of a DOS name as a message names it: resolved as above,
// and whole (from the root), so the sysop knows where it was looked for.
std::string LinuxPathOf(std::string_view dosName);

}  // namespace platform
