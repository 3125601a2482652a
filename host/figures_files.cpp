#include "host/figures_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace host::figures {

namespace {

// A descriptor closed when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  ~Descriptor() { Reset(); }
  int Get() const { return fd_; }
  bool Open() const { return fd_ >= 0; }

 private:
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
};

std::vector<std::string_view> Components(std::string_view relative) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= relative.size()) {
    const std::size_t slash = relative.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? relative.size() : slash;
    parts.push_back(relative.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

std::string OpenProblem(int error) {
  if (error == ELOOP) return "is a symbolic link, and the door follows none below the source";
  if (error == ENOTDIR) return "is not a directory";
  return "cannot be opened: " + std::string(std::strerror(error));
}

// The directory that holds the last component of relative, opened component
// by component; last receives that component.
struct Walk {
  Descriptor parent;
  std::string_view last;
  bool absent = false;  // a directory on the way is not there
  std::optional<FiguresFault> fault;
};

Walk WalkTo(const std::string& top, std::string_view relative) {
  Walk walk;
  walk.parent = Descriptor(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!walk.parent.Open()) {
    walk.fault = FiguresFault{top, 0, OpenProblem(errno)};
    return walk;
  }
  const std::vector<std::string_view> parts = Components(relative);
  std::string reached = top;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string part(parts[i]);
    if (part.empty() || part == "." || part == "..") {
      walk.fault = FiguresFault{Joined(top, relative), 0,
                                "names no file inside the source (an empty, . or .. part)"};
      return walk;
    }
    reached += "/" + part;
    if (i + 1 == parts.size()) {
      walk.last = parts[i];
      return walk;
    }
    Descriptor next(
        ::openat(walk.parent.Get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.Open()) {
      const int error = errno;
      walk.absent = error == ENOENT;
      // O_NOFOLLOW with O_DIRECTORY answers a link with ENOTDIR: say what
      // it really is.
      struct stat st {};
      const bool link = ::fstatat(walk.parent.Get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISLNK(st.st_mode);
      walk.fault = FiguresFault{reached, 0, OpenProblem(link ? ELOOP : error)};
      return walk;
    }
    walk.parent = std::move(next);
  }
  return walk;
}

SourceFile ReadOpened(const std::string& name, int fd, std::size_t most, bool head) {
  SourceFile file;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    file.fault = FiguresFault{name, 0, "is not a regular file"};
    return file;
  }
  if (head) {
    st.st_size = std::min<off_t>(st.st_size, static_cast<off_t>(most));
  } else if (static_cast<std::uint64_t>(st.st_size) > most) {
    file.fault = FiguresFault{name, 0,
                              "is " + std::to_string(st.st_size) + " bytes, more than the " +
                                  std::to_string(most) + " such a file can hold"};
    return file;
  }
  file.bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < file.bytes.size()) {
    const ssize_t n = ::read(fd, file.bytes.data() + got, file.bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      file.fault = FiguresFault{name, 0, "cannot be read: " + std::string(std::strerror(errno))};
      return file;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // A file the host shortened meanwhile is taken as far as it goes.
  file.bytes.resize(got);
  return file;
}

SourceFile OpenAndRead(int dirFd, const std::string& leaf, const std::string& name,
                       std::size_t most, bool head = false) {
  SourceFile file;
  const Descriptor fd(
      ::openat(dirFd, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.Open()) {
    if (errno == ENOENT) {
      file.missing = true;
      return file;
    }
    file.fault = FiguresFault{name, 0, OpenProblem(errno)};
    return file;
  }
  return ReadOpened(name, fd.Get(), most, head);
}

}  // namespace

std::string Joined(const std::string& top, std::string_view relative) {
  if (!top.empty() && top.back() == '/') return top + std::string(relative);
  return top + "/" + std::string(relative);
}

namespace {

SourceFile ReadWalked(const std::string& top, std::string_view relative, std::size_t count,
                      bool head) {
  const Walk walk = WalkTo(top, relative);
  if (walk.fault) {
    SourceFile file;
    // A directory on the way that is not there means the file is not there.
    file.missing = walk.absent;
    if (!file.missing) file.fault = walk.fault;
    return file;
  }
  return OpenAndRead(walk.parent.Get(), std::string(walk.last), Joined(top, relative), count, head);
}

}  // namespace

SourceFile ReadBelow(const std::string& top, std::string_view relative, std::size_t most) {
  return ReadWalked(top, relative, most, /*head=*/false);
}

SourceFile ReadHead(const std::string& top, std::string_view relative, std::size_t count) {
  return ReadWalked(top, relative, count, /*head=*/true);
}

SourceFile ReadNamed(const std::string& path, std::size_t most) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : path.substr(0, slash);
  const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  if (leaf.empty() || leaf == "." || leaf == "..") {
    SourceFile file;
    file.fault = FiguresFault{path, 0, "names a directory, not a file"};
    return file;
  }
  const Descriptor parent(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent.Open()) {
    SourceFile file;
    if (errno == ENOENT) {
      file.missing = true;
    } else {
      file.fault = FiguresFault{dir, 0, OpenProblem(errno)};
    }
    return file;
  }
  return OpenAndRead(parent.Get(), leaf, path, most);
}

Entry LookBelow(const std::string& top, std::string_view relative) {
  Entry entry;
  const Walk walk = WalkTo(top, relative);
  if (walk.fault) {
    if (!walk.absent) entry.fault = walk.fault;
    return entry;
  }
  struct stat st {};
  if (::fstatat(walk.parent.Get(), std::string(walk.last).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) {
      entry.fault = FiguresFault{Joined(top, relative), 0, OpenProblem(errno)};
    }
    return entry;
  }
  entry.exists = true;
  entry.regular = S_ISREG(st.st_mode);
  entry.device = st.st_dev;
  entry.inode = st.st_ino;
  entry.size = st.st_size;
  entry.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return entry;
}

std::optional<std::string> RealDirectory(const std::string& top, std::string& why) {
  char resolved[PATH_MAX];
  if (::realpath(top.c_str(), resolved) == nullptr) {
    why = OpenProblem(errno);
    return std::nullopt;
  }
  return std::string(resolved);
}

}  // namespace host::figures
