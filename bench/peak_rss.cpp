// Runs a program and prints the largest resident set it had, in KiB, as the
// kernel counts it (wait4's ru_maxrss of the child), then the floor under
// that figure.
//
// The kernel starts a child's count from the process that forked it: exec
// carries the peak of the image it replaces over into the new program's
// count, and a forked image's peak is its parent's private memory at the
// fork. A child forked by a benchmark (several MiB of its own) so reads
// the benchmark's peak whatever it runs. Forked from here instead, the
// carried peak is this program's image's: linked statically, with nothing
// but fork, exec and wait4, a few hundred KiB (its VmHWM, printed second).
// The child's figure is the child's own peak whenever it is above that.
//
//   kelvarin_peak_rss PROGRAM [ARG...]   (PROGRAM's standard output is thrown away)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// This image's peak resident set in KiB, from /proc/self/status.
long OwnPeakKiB() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::strtol(line + 6, nullptr, 10);
  }
  std::fclose(status);
  return kib;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: kelvarin_peak_rss PROGRAM [ARG...]\n", stderr);
    return 2;
  }
  const long floor = OwnPeakKiB();
  const pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, 1) < 0) _exit(126);
    execv(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  rusage child{};
  if (wait4(pid, &status, 0, &child) != pid) return 1;
  std::printf("%ld %ld\n", child.ru_maxrss, floor);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
