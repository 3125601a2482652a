// kelvarin-screenshot: a node's local screen, from its .ans dump, as the
// picture the PC's VGA showed: 80 x 25 character cells of 9 x 16 pixels,
// 720 x 400 in all, in the sixteen text colours.
//
// The characters are drawn with the PC's own CP437 font by libansilove. The
// VGA draws a character 8 pixels wide and adds a ninth column: blank for
// most characters, but a copy of the eighth for the line-drawing characters
// C0h to DFh, so that their lines join from cell to cell. The attribute's
// top bit is blinking text unless the BIOS has turned blinking off, which
// makes it the fourth bit of the background: --ice shows that picture.
#include <ansilove.h>

#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>

#include "platform/dos/own_files.h"

namespace {

constexpr int ExitOk = 0;
constexpr int ExitFileError = 1;
constexpr int ExitUsage = 2;

constexpr const char* Program = "kelvarin-screenshot";

constexpr int kColumns = 80;
constexpr int kRows = 25;
constexpr int kCellWidth = 9;
constexpr int kCellHeight = 16;

const char* const HelpText =
    R"(Usage:
  kelvarin-screenshot [--ice] SCREEN.ans OUT.png
  kelvarin-screenshot --help | --version

Draws SCREEN.ans, a local screen the door dumped (KELVARIN_SCREEN_DUMP with
the extension .ans), as the PC showed it: 80 x 25 cells of 9 x 16 pixels,
720 x 400, with the PC's font and its sixteen colours. Blinking text is
drawn steady; with --ice the blink bit is the bright background instead, as
on a PC whose BIOS has blinking turned off.

OUT.png is written under a temporary name beside it and renamed into place,
owner-only unless the umask asks for less.

Exit codes: 0 written, 1 SCREEN.ans could not be read or drawn, or OUT.png
could not be written, 2 a bad command line.
)";

// A message shows the names it was given with their control bytes as \xNN,
// so a file name can never drive the terminal the message is read on.
std::string Escaped(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

int Usage(const std::string& message) {
  std::cerr << Program << ": " << Escaped(message) << "\n"
            << "Try '" << Program << " --help'.\n";
  return ExitUsage;
}

std::uint32_t BigEndian32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

// Width and height from the PNG's header chunk, which every PNG has first,
// right after its 8-byte signature.
bool PictureSize(const ansilove_png& png, std::uint32_t& width, std::uint32_t& height) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (png.buffer == nullptr || png.length < 24 || std::memcmp(png.buffer, kSignature, 8) != 0 ||
      std::memcmp(png.buffer + 12, "IHDR", 4) != 0) {
    return false;
  }
  width = BigEndian32(png.buffer + 16);
  height = BigEndian32(png.buffer + 20);
  return true;
}

// A screen whose lines reach no further than a given row gives a shorter
// picture, one with more rows a taller one; neither is what the PC showed
// on its 80 x 25 screen.
std::string Render(const std::string& in, const std::string& out, bool ice) {
  ansilove_ctx ctx{};
  ansilove_options options{};
  if (ansilove_init(&ctx, &options) != 0) {
    return "cannot start the renderer";
  }
  std::string why;
  if (ansilove_loadfile(&ctx, in.c_str()) != 0) {
    why = in + ": " + ansilove_error(&ctx);
  } else {
    options.font = ANSILOVE_FONT_CP437;
    options.bits = kCellWidth;
    options.columns = kColumns;
    options.icecolors = ice;
    // Square pixels: the picture is the VGA's 720 x 400, not stretched to
    // the monitor's 4:3.
    options.dos = false;
    options.scale_factor = 0;
    options.mode = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (ansilove_ansi(&ctx, &options) != 0) {
      why = in + ": " + ansilove_error(&ctx);
    } else if (!PictureSize(ctx.png, width, height)) {
      why = in + ": the renderer gave no picture";
    } else if (width != kColumns * kCellWidth || height != kRows * kCellHeight) {
      why = in + ": not a screen of 80 x 25 characters (it draws as " +
            std::to_string(width / kCellWidth) + " x " + std::to_string(height / kCellHeight) + ")";
    } else {
      why = platform::WriteWholeFile(out,
                                     std::string_view(reinterpret_cast<const char*>(ctx.png.buffer),
                                                      static_cast<std::size_t>(ctx.png.length)));
      if (!why.empty()) {
        why = out + ": " + why;
      }
    }
  }
  ansilove_clean(&ctx);
  return why;
}

}  // namespace

int main(int argc, char** argv) {
  bool ice = false;
  std::string files[2];
  int count = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help") {
      std::cout << HelpText;
      return ExitOk;
    }
    if (arg == "--version") {
      std::cout << Program << " " << KELVARIN_VERSION << "\n";
      return ExitOk;
    }
    if (arg == "--ice") {
      ice = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Usage("unknown option '" + std::string(arg) + "'");
    } else if (count == 2) {
      return Usage("too many files: give SCREEN.ans and OUT.png");
    } else {
      files[count++] = std::string(arg);
    }
  }
  if (count != 2) {
    return Usage("give SCREEN.ans and OUT.png");
  }
  const std::string why = Render(files[0], files[1], ice);
  if (!why.empty()) {
    std::cerr << Program << ": " << Escaped(why) << "\n";
    return ExitFileError;
  }
  return ExitOk;
}
