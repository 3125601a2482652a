// Files the program writes for its own account, not the host's: screen
// dumps, traces, line recordings, the log. A name a sysop gives may have had
// anything planted at it since (a symbolic link to a file worth keeping, a
// FIFO that nobody reads), so these never follow a link at the name and
// never block on what they open.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Writes bytes as the whole of path: into a temporary name in the same
// directory (owner-only, unless the umask asks for less), flushed to disk,
// then renamed over path, so that whatever stood at the name (a link, a
// FIFO, an older file) is replaced, never followed. "" when written, else
// the reason.
std::string WriteWholeFile(const std::string& path, std::string_view bytes);

// Opens path once, for writing as the run goes: an existing regular file
// is opened in place (emptied first unless append), never through a link
// and never blocking; a missing one is created through a temporary name and
// renamed into place at once (owner-only unless the umask asks for less),
// so a run killed a moment later still leaves its file. A link, a
// directory, a FIFO or a device at the name is refused. The descriptor, or
// -1 with the reason in why.
int OpenRunFile(const std::string& path, bool append, std::string& why);

// What stands at a name a sysop gave for a file the door reads or appends
// to (a drop file, the log): the file itself, or the file a symbolic link at
// the name leads to when the link is the door's user's own (the sysop's to
// set). A link of anybody else's is refused before it is followed, as is a
// link to nothing: problem says why. exists is false when nothing is there.
struct NamedFile {
  bool exists = false;
  bool link = false;
  struct stat st {};  // the file's, or the link's target's
  std::optional<std::string> problem;
};
NamedFile LookAtName(const std::string& path);

}  // namespace platform
