// `stdio`: standard input and output are the caller's line, the way many
// Linux hosts run a door (a pty, a pair of pipes, or a socket on both). A
// terminal on either side is switched to raw mode, so that the door's bytes
// pass untouched and the caller's keys arrive one by one without the
// terminal's echo, and is put back as it was at the end.
#pragma once

#include <termios.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/links/stream.h"

namespace platform {

class StdioLink final : public StreamLink {
 public:
  // Null, with the reason in why, when standard input or output is closed.
  static std::unique_ptr<StdioLink> Open(std::string_view args, const Clock& clock,
                                         const LinkOptions& options, std::string& why);
  StdioLink(const Clock& clock, const LinkOptions& options, int in = 0, int out = 1);
  ~StdioLink() override;

 private:
  struct SavedTerminal {
    int fd = -1;
    termios mode{};
  };
  SavedTerminal saved_[2];
};

// Makes a terminal raw: no line editing, echo, signals or output
// processing; a read waits for one byte (and, non-blocking, does not wait).
void MakeRaw(termios& t);

}  // namespace platform
