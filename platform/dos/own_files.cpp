#include "platform/dos/own_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

std::string Reason(int err) {
  return std::strerror(err);
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A fresh file beside path that nobody else can have opened: O_EXCL on a
// name of our own, owner-only before the umask.
int CreateBeside(const std::string& path, std::string& temp, std::string& why) {
  std::string pattern = DirectoryOf(path) + "/.kelvarin-XXXXXX";
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    why = Reason(errno);
    return -1;
  }
  // mkostemp makes it 0600 whatever the umask; the umask may ask for less.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  (void)::fchmod(fd, 0600 & ~mask);
  temp = pattern;
  return fd;
}

bool WriteAllTo(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// What stands at the name, for a plain refusal.
std::string Refusal(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return "is a symbolic link";
  if (S_ISDIR(st.st_mode)) return "is a directory";
  if (S_ISFIFO(st.st_mode)) return "is a FIFO";
  return "is not a regular file";
}

}  // namespace

std::string WriteWholeFile(const std::string& path, std::string_view bytes) {
  std::string temp;
  std::string why;
  const int fd = CreateBeside(path, temp, why);
  if (fd < 0) return why;
  if (!WriteAllTo(fd, bytes) || ::fsync(fd) != 0) {
    const int err = errno != 0 ? errno : EIO;
    ::close(fd);
    ::unlink(temp.c_str());
    return Reason(err);
  }
  if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return Reason(err);
  }
  return {};
}

int OpenRunFile(const std::string& path, bool append, std::string& why) {
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0) {
    if (errno != ENOENT) {
      why = "cannot be opened: " + Reason(errno);
      return -1;
    }
    std::string temp;
    const int fd = CreateBeside(path, temp, why);
    if (fd < 0) {
      why = "cannot be created: " + why;
      return -1;
    }
    // Renamed at once: from here on the name is this file.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
      why = "cannot be created: " + Reason(errno);
      ::close(fd);
      ::unlink(temp.c_str());
      return -1;
    }
    if (append) (void)::fcntl(fd, F_SETFL, O_APPEND);
    return fd;
  }
  if (!S_ISREG(named.st_mode)) {
    why = Refusal(named);
    return -1;
  }
  // Opened without following a link and without waiting on a FIFO, then
  // looked at again: what was planted between the look and the open is
  // refused as well.
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (append ? O_APPEND : 0));
  if (fd < 0) {
    why = errno == ELOOP ? "is a symbolic link" : "cannot be opened: " + Reason(errno);
    return -1;
  }
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    why = Refusal(opened);
    ::close(fd);
    return -1;
  }
  if (!append && ::ftruncate(fd, 0) != 0) {
    why = "cannot be emptied: " + Reason(errno);
    ::close(fd);
    return -1;
  }
  // Written as the run goes, the file is to block like any file would.
  (void)::fcntl(fd, F_SETFL, append ? O_APPEND : 0);
  return fd;
}

NamedFile LookAtName(const std::string& path) {
  NamedFile named;
  if (::lstat(path.c_str(), &named.st) != 0) return named;
  named.exists = true;
  named.link = S_ISLNK(named.st.st_mode);
  if (!named.link) return named;
  if (named.st.st_uid != ::geteuid()) {
    named.problem = "is a symbolic link of another user (uid " + std::to_string(named.st.st_uid) +
                    ") than the door's";
    return named;
  }
  if (::stat(path.c_str(), &named.st) != 0) {
    named.problem = "is a symbolic link to nothing: " + std::string(std::strerror(errno));
  }
  return named;
}

}  // namespace platform
