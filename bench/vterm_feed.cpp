// libvterm on the bytes of a file, as a peer for the door's own emulator:
// an 80x25 screen, the bytes handed over 4096 at a time, 8-bit characters
// (no UTF-8), so each CP437 byte is one character as on the PC.
//   build/bench/kelvarin_vterm_feed FILE
#include <vterm.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  std::FILE* f = std::fopen(argv[1], "rb");
  if (f == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  VTerm* vt = vterm_new(25, 80);
  vterm_set_utf8(vt, 0);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  std::vector<char> buf(4096);
  std::size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) {
    vterm_input_write(vt, buf.data(), n);
  }
  std::fclose(f);
  VTermScreenCell cell;
  vterm_screen_get_cell(screen, VTermPos{0, 0}, &cell);
  vterm_free(vt);
  return 0;
}
