#include "platform/dos/name.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <vector>

namespace platform {

namespace {

struct DriveState {
  std::array<std::string, 26> roots;
};
DriveState drives;

constexpr std::uint16_t kFileNotFound = 2;
constexpr std::uint16_t kPathNotFound = 3;

char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) {
      return false;
    }
  }
  return true;
}

std::string Join(const std::string& dir, std::string_view part) {
  if (dir.empty()) {
    return std::string(part);
  }
  if (dir.back() == '/') {
    return dir + std::string(part);
  }
  return dir + "/" + std::string(part);
}

// The name in dir that differs from part only in letter case. Several such
// names can exist on Linux, where DOS would have had one: the first in byte
// order is taken, so the same directory always gives the same file.
std::optional<std::string> FindIgnoringCase(const std::string& dir, std::string_view part) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) {
    return std::nullopt;
  }
  std::optional<std::string> best;
  while (const dirent* e = readdir(d)) {
    const std::string_view name(e->d_name);
    if (name == "." || name == ".." || !EqualIgnoringCase(name, part)) {
      continue;
    }
    struct stat st {};
    // A dangling link is no file to DOS.
    if (stat(Join(dir, name).c_str(), &st) != 0) {
      continue;
    }
    if (!best || name < *best) {
      best = std::string(name);
    }
  }
  closedir(d);
  return best;
}

// A name resolved part by part: the Linux path found so far, and the first
// DOS error met on the way (after which the remaining parts are only
// spelled out).
struct NameWalk {
  std::string path;
  std::uint16_t error = 0;
  // A name on a drive is kept inside the drive's directory: the path's
  // length before each part taken, for ".." to go back to.
  bool onDrive = false;
  std::vector<std::size_t> parents;
};

// The drive a name starts with ("C:" or "c:"), as an upper-case letter.
std::optional<char> DriveOf(std::string_view name) {
  if (name.size() < 2 || name[1] != ':') {
    return std::nullopt;
  }
  const char letter = name[0];
  if (letter >= 'a' && letter <= 'z') {
    return static_cast<char>(letter - 'a' + 'A');
  }
  if (letter >= 'A' && letter <= 'Z') {
    return letter;
  }
  return std::nullopt;
}

// The name as given, with Linux separators: what a message shows for a name
// on a drive that stands for no directory.
std::string WithSlashes(std::string_view name) {
  std::string given(name);
  for (char& c : given) {
    if (c == '\\') {
      c = '/';
    }
  }
  return given;
}

// Each drive's current directory is its root, so "C:FOO" and "C:\FOO" name
// the same file: both start at the directory the drive stands for.
NameWalk StartAtDriveRoot(const std::string& root) {
  NameWalk walk;
  walk.onDrive = true;
  walk.path = root;
  while (walk.path.size() > 1 && walk.path.back() == '/') {
    walk.path.pop_back();
  }
  struct stat st {};
  if (stat(walk.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    walk.error = kPathNotFound;
  }
  return walk;
}

// The parts of a name, with either separator; empty parts (doubled or
// trailing separators) name nothing.
std::vector<std::string_view> SplitParts(std::string_view rest) {
  std::vector<std::string_view> parts;
  while (!rest.empty()) {
    const std::size_t cut = rest.find_first_of("\\/");
    const std::string_view part = rest.substr(0, cut);
    if (!part.empty()) {
      parts.push_back(part);
    }
    if (cut == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(cut + 1);
  }
  return parts;
}

// On a drive, "." and ".." are resolved here, within the drive: a DOS root
// has no parent, so ".." there is path not found, and a name never climbs
// out of the directory its drive stands for. False for any other part.
bool TakeDotWithinDrive(NameWalk& walk, std::string_view part) {
  if (part == ".") {
    return true;
  }
  if (part != "..") {
    return false;
  }
  if (walk.parents.empty()) {
    walk.error = kPathNotFound;
    return true;
  }
  walk.path.resize(walk.parents.back());
  walk.parents.pop_back();
  return true;
}

// Finds part in the directory walked to: the exact name, else one that
// differs only in letter case, as DOS does not tell them apart. A part
// missing is file not found when it is the last, path not found before
// that, as is a part before the last that is no directory.
void LookUpPart(NameWalk& walk, std::string_view part, bool last) {
  std::string candidate = Join(walk.path, part);
  struct stat st {};
  bool found = stat(candidate.c_str(), &st) == 0;
  if (!found && errno != ENOENT) {
    // Not searchable or similar: the name stays as given and the open that
    // follows reports what Linux says about it.
    walk.path = std::move(candidate);
    return;
  }
  if (!found) {
    if (const auto other = FindIgnoringCase(walk.path, part)) {
      candidate = Join(walk.path, *other);
      found = stat(candidate.c_str(), &st) == 0;
    }
    if (!found) {
      walk.error = last ? kFileNotFound : kPathNotFound;
    }
  }
  if (found && !last && !S_ISDIR(st.st_mode)) {
    walk.error = kPathNotFound;
  }
  walk.path = std::move(candidate);
}

void TakePart(NameWalk& walk, std::string_view part, bool last) {
  if (walk.onDrive) {
    if (TakeDotWithinDrive(walk, part)) {
      return;
    }
    walk.parents.push_back(walk.path.size());
  }
  // Once a part is missing, the rest are spelled as given, for the message.
  if (walk.error != 0) {
    walk.path = Join(walk.path, part);
    return;
  }
  LookUpPart(walk, part, last);
}

}  // namespace

void SetDriveRoots(const std::array<std::string, 26>& roots) {
  drives.roots = roots;
}

void SetDriveRoot(char drive, std::string root) {
  if (drive >= 'a' && drive <= 'z') drive = static_cast<char>(drive - 'a' + 'A');
  if (drive < 'A' || drive > 'Z') return;
  drives.roots[static_cast<std::size_t>(drive - 'A')] = std::move(root);
}

std::string ResolveDosName(std::string_view dosName, std::uint16_t& error) {
  error = 0;
  if (dosName.empty() || dosName.find('\0') != std::string_view::npos) {
    error = kFileNotFound;
    return {};
  }
  NameWalk walk;
  std::string_view rest = dosName;
  if (const auto drive = DriveOf(dosName)) {
    rest.remove_prefix(2);
    const std::string& root = drives.roots[static_cast<std::size_t>(*drive - 'A')];
    if (root.empty()) {
      error = kPathNotFound;
      return WithSlashes(dosName);
    }
    walk = StartAtDriveRoot(root);
  } else if (rest.front() == '\\' || rest.front() == '/') {
    walk.path = "/";
  }
  const std::vector<std::string_view> parts = SplitParts(rest);
  if (parts.empty() && walk.path.empty()) {
    walk.path = ".";
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    TakePart(walk, parts[i], i + 1 == parts.size());
  }
  error = walk.error;
  return walk.path;
}

std::string LinuxPathOf(std::string_view dosName) {
  std::uint16_t error = 0;
  std::string path = ResolveDosName(dosName, error);
  if (path.empty() || path.front() == '/') return path;
  std::error_code failed;
  const std::filesystem::path whole = std::filesystem::absolute(path, failed);
  return failed ? path : whole.lexically_normal().string();
}

}  // namespace platform
