// How the figures readers reach a host's files: read only, never blocking
// on a FIFO or taking a terminal, and never through a symbolic link below
// the directory the setting names. The directory itself is taken as the
// sysop wrote it (it may well be a link to where the host lives); below it,
// every component is opened on its own with O_NOFOLLOW, so a link planted
// inside the host's tree cannot lead the door out of it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "host/figures.h"

namespace host::figures {

// A reader's fault: the file, the line (0 for the file as a whole) and
// what was wrong there.
inline std::optional<FiguresFault> Fault(const std::string& file, int line, std::string problem) {
  return FiguresFault{file, line, std::move(problem)};
}
inline std::optional<FiguresFault> Fault(const std::string& file, std::string problem) {
  return Fault(file, 0, std::move(problem));
}

// The name a fault gives a file: the directory and the relative name.
std::string Joined(const std::string& top, std::string_view relative);

struct SourceFile {
  bool missing = false;  // there is no such file (and no link at its name)
  std::string bytes;
  std::optional<FiguresFault> fault;  // any other failure
};

// The file at relative (components separated by '/') below top, whole; a
// regular file of at most most bytes. ".", ".." and empty components are
// refused.
SourceFile ReadBelow(const std::string& top, std::string_view relative, std::size_t most);

// The first count bytes of the file at relative below top (fewer when the
// file is shorter), however large the file is.
SourceFile ReadHead(const std::string& top, std::string_view relative, std::size_t count);

// The file a setting names itself: its directory as given, the name no link.
SourceFile ReadNamed(const std::string& path, std::size_t most);

// What stands at relative below top, looked at without following a link.
struct Entry {
  bool exists = false;
  bool regular = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modifiedNs = 0;
  std::optional<FiguresFault> fault;  // a component could not be opened
};
Entry LookBelow(const std::string& top, std::string_view relative);

// The directory's real path, with no link left in it, for a library that
// opens files by name (SQLite): with its own no-link flag, no component can
// be swapped for a link between this look and its open.
std::optional<std::string> RealDirectory(const std::string& top, std::string& why);

}  // namespace host::figures
