#include "platform/pc/port_trace_hash.h"

#ifdef KELVARIN_PORT_TRACE_HASH

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace platform::port_hash {

Hash running;

namespace {

bool perTest = false;

// The process's line, written as the program's statics are destroyed: after
// main has returned or exit has been called, once every access is made.
struct ProcessLine {
  ProcessLine() = default;
  ProcessLine(const ProcessLine&) = delete;
  ProcessLine& operator=(const ProcessLine&) = delete;
  ~ProcessLine() {
    if (perTest) return;
    std::string name = "process:";
    char exe[256] = {};
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    const std::string_view path(exe, n > 0 ? static_cast<std::size_t>(n) : 0);
    name += path.substr(path.find_last_of('/') + 1);
    WriteLine(name, running);
  }
} processLine;

}  // namespace

Hash Take() {
  const Hash taken = running;
  running = Hash{};
  return taken;
}

void WriteLine(std::string_view name, const Hash& hash) {
  const char* path = std::getenv("PORT_TRACE_HASH_OUT");
  if (path == nullptr || *path == '\0') return;
  char numbers[64];
  std::snprintf(
      numbers, sizeof numbers, " %016llx %016llx %llu\n", static_cast<unsigned long long>(hash.all),
      static_cast<unsigned long long>(hash.writes), static_cast<unsigned long long>(hash.accesses));
  // One write(2) of the whole line on an O_APPEND descriptor: the lines of
  // a test program and of the doors it starts never interleave.
  const std::string line = std::string(name) + numbers;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

void LinesPerTest() {
  perTest = true;
}

}  // namespace platform::port_hash

#endif
