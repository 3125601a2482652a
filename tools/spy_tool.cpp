// kelvarin-spy: shows a running node's local screen live on this terminal,
// from the socket the door serves it on (KELVARIN_SPY), drawn by the same
// renderer as the door's own mirror. It only watches: nothing typed here
// reaches the door or its caller. It ends when the door ends, or on Ctrl-C.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/signals.h"
#include "platform/screen/mirror.h"
#include "platform/screen/spy.h"

namespace {

constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

constexpr std::string_view Usage =
    "usage: kelvarin-spy PATH\n"
    "Shows the local screen of the door that serves it on the socket PATH\n"
    "(the door's KELVARIN_SPY), until the door ends or Ctrl-C.\n";

void Say(std::string_view text) {
  platform::WriteAll(2, "kelvarin-spy: " + std::string(text) + "\n");
}

int Connect(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    Say(path + ": the name is too long for a socket");
    return -1;
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 ||
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {  // NOLINT
    Say(path + ": no door serves its screen there: " + std::strerror(errno));
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// What the watch shows: the door's screen as the socket describes it, and
// the renderer that draws it here.
struct View {
  platform::SpyPicture picture;
  std::unique_ptr<platform::ScreenMirror> mirror;
  std::uint32_t builds = 0;
};

// How long to wait for the door: until the frame that waits is due, or for
// as long as the door is quiet when none waits.
int FrameTimeoutMs(const platform::ScreenMirror* mirror) {
  if (mirror == nullptr || !mirror->Pending()) return -1;
  const std::int64_t wait = mirror->DueAt() - platform::MonotonicNs();
  return wait <= 0 ? 0 : static_cast<int>(wait / 1'000'000 + 1);
}

enum class Wait { Bytes, Again, End };

// Waits for the door's next bytes, drawing the frame that waits when it
// comes due meanwhile.
Wait AwaitDoor(int fd, platform::ScreenMirror* mirror) {
  pollfd p{fd, POLLIN, 0};
  const int ready = ::poll(&p, 1, FrameTimeoutMs(mirror));
  if (ready < 0) return errno == EINTR ? Wait::Again : Wait::End;
  if (ready == 0) {
    mirror->ShowDue();  // a time-out is only set while a frame waits
    return Wait::Again;
  }
  return Wait::Bytes;
}

// Draws the picture as it stands now. False once this terminal has gone
// away.
bool Show(View& view) {
  if (view.picture.Screen() == nullptr) return true;
  if (view.picture.Builds() != view.builds) {
    // A screen of another size: the renderer of the old one goes, and
    // the new one draws the terminal afresh.
    view.builds = view.picture.Builds();
    view.mirror.reset();
    view.mirror = std::make_unique<platform::ScreenMirror>(*view.picture.Screen(), 1, 2,
                                                           platform::TerminalPacing());
  }
  view.mirror->Refresh();
  return view.mirror->Active();
}

int Watch(int fd) {
  View view;
  char buf[65536];
  while (platform::EndSignalCount() == 0) {
    const Wait wait = AwaitDoor(fd, view.mirror.get());
    if (wait == Wait::Again) continue;
    if (wait == Wait::End) break;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the door ended
    if (!view.picture.Feed(std::string_view(buf, static_cast<std::size_t>(n)))) {
      if (view.mirror) view.mirror->Finish();
      Say("what the socket sends is not a door's screen");
      return ExitFailed;
    }
    if (!Show(view)) break;
  }
  if (view.mirror) view.mirror->Finish();
  return ExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::string_view(argv[1]).empty() || argv[1][0] == '-') {
    const bool help = argc == 2 && std::string_view(argv[1]) == "--help";
    platform::WriteAll(help ? 1 : 2, Usage);
    return help ? ExitOk : ExitUsage;
  }
  // Ctrl-C, a closed window or a kill ends the watch with the terminal put
  // back in plain colours below the picture.
  platform::CatchEndSignals();
  const int fd = Connect(argv[1]);
  if (fd < 0) return ExitFailed;
  const int code = Watch(fd);
  ::close(fd);
  platform::ReleaseEndSignals();
  return code;
}
