#include "platform/dos/file.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/dos/name.h"

namespace platform {

std::uint8_t GetFileAttributes(std::string_view dosName, std::uint16_t& error) {
  const std::string path = ResolveDosName(dosName, error);
  if (error != 0) {
    return 0;
  }
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    error = errno == ENOTDIR ? doserr::PathNotFound : doserr::FileNotFound;
    return 0;
  }
  if (S_ISDIR(st.st_mode)) {
    return attr::Directory;
  }
  if ((st.st_mode & 0222) == 0) {
    return attr::ReadOnly;
  }
  return attr::Archive;
}

}  // namespace platform
