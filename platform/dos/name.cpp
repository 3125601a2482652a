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
  if (dosName.find('\0') != std::string_view::npos) {
    error = kFileNotFound;
    return {};
  }
  if (dosName.empty()) {
    error = kFileNotFound;
    return {};
  }

  std::string path;  // the part resolved so far
  std::string_view rest = dosName;
  bool onDrive = false;
  const auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (rest.size() >= 2 && rest[1] == ':' && isLetter(rest[0])) {
    const char drive = static_cast<char>(rest[0] >= 'a' ? rest[0] - 'a' + 'A' : rest[0]);
    const std::string& root = drives.roots[static_cast<std::size_t>(drive - 'A')];
    rest.remove_prefix(2);
    if (root.empty()) {
      error = kPathNotFound;
      std::string given(dosName);
      for (char& c : given) {
        if (c == '\\') {
          c = '/';
        }
      }
      return given;
    }
    onDrive = true;
    path = root;
    while (path.size() > 1 && path.back() == '/') {
      path.pop_back();
    }
    // Each drive's current directory is its root, so "C:FOO" and "C:\FOO"
    // name the same file.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      error = kPathNotFound;
    }
  } else if (rest.front() == '\\' || rest.front() == '/') {
    path = "/";
  }

  // The parts, with either separator; empty parts (doubled or trailing
  // separators) name nothing.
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
  if (parts.empty() && path.empty()) {
    path = ".";
  }

  // On a drive, "." and ".." are resolved here, within the drive: a DOS
  // root has no parent, so ".." there is path not found, and a name never
  // climbs out of the directory its drive stands for.
  std::vector<std::size_t> parents;  // path lengths before each part taken
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    if (onDrive && parts[i] == ".") continue;
    if (onDrive && parts[i] == "..") {
      if (parents.empty()) {
        error = kPathNotFound;
        continue;
      }
      path.resize(parents.back());
      parents.pop_back();
      continue;
    }
    if (onDrive) parents.push_back(path.size());
    if (error != 0) {
      path = Join(path, parts[i]);
      continue;
    }
    std::string candidate = Join(path, parts[i]);
    struct stat st {};
    bool found = stat(candidate.c_str(), &st) == 0;
    if (!found && errno == ENOENT) {
      if (const auto other = FindIgnoringCase(path, parts[i])) {
        candidate = Join(path, *other);
        found = stat(candidate.c_str(), &st) == 0;
      }
      if (!found) {
        error = last ? kFileNotFound : kPathNotFound;
      }
    } else if (!found) {
      // Not searchable or similar: the name stays as given and the open that
      // follows reports what Linux says about it.
      path = std::move(candidate);
      continue;
    }
    if (found && !last && !S_ISDIR(st.st_mode)) {
      error = kPathNotFound;
    }
    path = std::move(candidate);
  }
  return path;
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
