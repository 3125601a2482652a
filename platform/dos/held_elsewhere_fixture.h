// For the tests of the whole program: another process (a door on another
// node, the host) holds a host file open in a DOS open mode, as DOS SHARE
// sees it, until Release().
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/dos/record_file.h"
#include "platform/dos/runtime.h"

namespace platform {

class HeldElsewhere {
 public:
  HeldElsewhere(const std::string& file, std::uint8_t modeByte) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    if (pipe2(release_, O_CLOEXEC) != 0) {
      close(ready[0]);
      close(ready[1]);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      SetFileModeByte(modeByte);
      RecordFile held;
      held.Assign(file);
      held.Reset(1);
      const char ok = IOResult() == 0 ? 'y' : 'n';
      (void)!write(ready[1], &ok, 1);
      char c;
      (void)!read(release_[0], &c, 1);
      held.Close();
      _exit(0);
    }
    close(ready[1]);
    char ok = 0;
    holding_ = pid_ > 0 && read(ready[0], &ok, 1) == 1 && ok == 'y';
    close(ready[0]);
  }
  ~HeldElsewhere() { Release(); }
  HeldElsewhere(const HeldElsewhere&) = delete;
  HeldElsewhere& operator=(const HeldElsewhere&) = delete;
  // The open succeeded in the other process, and it holds the file now.
  bool Holding() const { return holding_; }
  void Release() {
    if (pid_ <= 0) return;
    (void)!write(release_[1], "x", 1);
    waitpid(pid_, nullptr, 0);
    close(release_[0]);
    close(release_[1]);
    pid_ = -1;
  }

 private:
  int release_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool holding_ = false;
};

}  // namespace platform
