// The local screen served live to the sysop's viewers (kelvarin-spy) on a
// Unix socket, the way a sysop of a DOS board looked over a node's
// shoulder. Viewers only watch: nothing they send reaches the door.
//
// The door serves them at its idle points and never waits for one: a viewer
// that reads slowly or not at all misses frames (each frame it gets shows
// the screen as it stands), and one that goes away is dropped without a
// signal. The caller's line never waits for a viewer.
//
// The wire, door to viewer, in bytes:
//   on connect:  'K' 'S' 'P' 'Y' and the version, 1;
//   then frames: 'F', columns, rows, the cursor's column and row (from 1),
//                flags (bit 0: the cursor is hidden), the number of rows
//                that follow, and each of them as its row number (from 1)
//                and its cells, one (character, attribute) byte pair per
//                column, the characters as the PC's CP437 codes.
// A viewer's first frame, and the first after the screen changed its size,
// carries every row; later ones carry the rows that changed. When the door
// ends, so does the connection.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen/mirror.h"
#include "platform/screen/text_screen.h"

namespace platform {

namespace spy {
constexpr char Magic[4] = {'K', 'S', 'P', 'Y'};
constexpr std::uint8_t Version = 1;
constexpr std::uint8_t FrameTag = 'F';
constexpr std::uint8_t CursorHidden = 0x01;
}  // namespace spy

// What is at the path a live view's socket is to be made at.
enum class SpyPathUse {
  Free,      // nothing: the socket is made there
  Stale,     // a socket nobody answers on, left by a run that was killed: removed first
  Answered,  // a socket someone answers on (another door's view): left alone
  Other,     // anything that is not a socket, or a link to one: left alone
};
SpyPathUse LookAtSpyPath(const std::string& path);

class SpyServer {
 public:
  // At most this many watch at once; one more is closed as it comes.
  static constexpr std::size_t MaxViewers = 8;

  // Serves screen on a socket made at path, owner-only. A socket left at
  // the path by a run that ended without removing it (nobody answers on it)
  // is removed first; anything else there is left alone: then null, and why
  // says what is in the way. Frames go out at most at the pacing's rate.
  static std::unique_ptr<SpyServer> Open(const TextScreen& screen, const std::string& path,
                                         std::string& why, FramePacing pacing = TerminalPacing());
  // Closes every connection and removes the socket (only if the path is
  // still the socket this server made).
  ~SpyServer();
  SpyServer(const SpyServer&) = delete;
  SpyServer& operator=(const SpyServer&) = delete;

  // At an idle point, once a frame is due: takes new viewers, drops those
  // that went away, and sends each the next frame it has room for.
  void Serve();
  // The end: one last frame for every viewer that has room for it, whatever
  // the pacing says, then the connections close.
  void Finish();

  std::size_t Viewers() const { return viewers_.size(); }

 private:
  struct Viewer {
    int fd = -1;
    bool drawn = false;  // a whole frame has been composed for it
    std::uint8_t columns = 0;
    std::uint8_t rows = 0;
    std::vector<Cell> shown;  // the cells as the viewer will have them
    std::uint8_t cursorColumn = 0;
    std::uint8_t cursorRow = 0;
    std::uint8_t flags = 0;
    std::string out;  // composed, not yet taken by the socket
    std::size_t sent = 0;
  };

  SpyServer(const TextScreen& screen, int listenFd, std::string path, dev_t device, ino_t inode,
            FramePacing pacing);
  void Accept();
  // False when the viewer went away.
  bool StillThere(Viewer& viewer);
  bool Flush(Viewer& viewer);
  void Compose(Viewer& viewer);
  void ServeAll(bool force);

  const TextScreen& screen_;
  int listenFd_;
  std::string path_;
  dev_t device_;
  ino_t inode_;
  FramePacing pacing_;
  std::int64_t nextFrameAt_ = 0;
  std::vector<std::unique_ptr<Viewer>> viewers_;
};

// The viewer's side of the wire: the bytes from the door in, the screen they
// describe out.
class SpyPicture {
 public:
  // Takes the bytes as they come, in pieces of any size. False once the
  // bytes are not the wire above (a wrong greeting, a row past the screen):
  // nothing more is taken then.
  bool Feed(std::string_view bytes);
  // Null until the first frame.
  const TextScreen* Screen() const { return screen_.get(); }
  // Frames taken whole so far.
  std::uint32_t Frames() const { return frames_; }
  // Bumped each time the screen is built afresh (first frame, new size): a
  // renderer of the old one must be let go.
  std::uint32_t Builds() const { return builds_; }

 private:
  bool Take();

  std::string pending_;
  bool greeted_ = false;
  bool bad_ = false;
  std::unique_ptr<TextScreen> screen_;
  std::uint32_t frames_ = 0;
  std::uint32_t builds_ = 0;
};

}  // namespace platform
