#include "platform/screen/dump.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base/cp437.h"
#include "platform/base/settings.h"
#include "platform/dos/own_files.h"

namespace platform {

namespace {

constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The VGA's default palette for the sixteen text colours.
constexpr const char* kVgaPalette[16] = {
    "#000000", "#0000AA", "#00AA00", "#00AAAA", "#AA0000", "#AA00AA", "#AA5500", "#AAAAAA",
    "#555555", "#5555FF", "#55FF55", "#55FFFF", "#FF5555", "#FF55FF", "#FFFF55", "#FFFFFF",
};

std::string TextDump(const TextScreen& s) {
  std::string out;
  for (int r = 1; r <= s.Rows(); ++r) {
    for (int c = 1; c <= s.Columns(); ++c) {
      AppendUtf8(out, Cp437Glyph(s.At(c, r).ch));
    }
    out += '\n';
  }
  return out;
}

std::string AttributeDump(const TextScreen& s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (int r = 1; r <= s.Rows(); ++r) {
    for (int c = 1; c <= s.Columns(); ++c) {
      const std::uint8_t a = s.At(c, r).attr;
      out += kHex[a >> 4];
      out += kHex[a & 0x0F];
    }
    out += '\n';
  }
  return out;
}

// The classic ANSI form that DOS viewers and BBS terminals understand: bold
// for high intensity, 5 for blink.
std::string AnsiSgr(std::uint8_t attr) {
  std::string s = "\x1b[0;";
  if ((attr & 0x08) != 0) {
    s += "1;";
  }
  if ((attr & 0x80) != 0) {
    s += "5;";
  }
  s += std::to_string(30 + kAnsiColour[attr & 0x07]);
  s += ';';
  s += std::to_string(40 + kAnsiColour[(attr >> 4) & 0x07]);
  s += 'm';
  return s;
}

// Control codes that a terminal or ANSI.SYS acts on instead of showing:
// BEL, BS, TAB, LF, VT, FF, CR and ESC move or sound; ENQ makes a terminal
// answer back, SO and SI switch its character set, CAN cancels a sequence,
// and SUB is also DOS's end-of-file mark. They are written as a blank; the
// other control codes are written as they are, and a CP437 viewer shows
// their glyphs.
bool TerminalActsOn(std::uint8_t ch) {
  switch (ch) {
    case 0:
    case 5:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 24:
    case 26:
    case 27:
      return true;
    default:
      return false;
  }
}

std::string CursorMove(int row, int column) {
  return "\x1b[" + std::to_string(row) + ';' + std::to_string(column) + 'H';
}

std::string AnsiDump(const TextScreen& s) {
  std::string out = "\x1b[0m\x1b[2J\x1b[1;1H";
  int colour = -1;
  for (int r = 1; r <= s.Rows(); ++r) {
    // Each row starts with a move of its own: a terminal that wraps at once
    // after the last column and one that waits would otherwise disagree.
    if (r > 1) {
      out += CursorMove(r, 1);
    }
    for (int c = 1; c <= s.Columns(); ++c) {
      const Cell cell = s.At(c, r);
      if (colour != cell.attr) {
        out += AnsiSgr(cell.attr);
        colour = cell.attr;
      }
      out += TerminalActsOn(cell.ch) ? ' ' : static_cast<char>(cell.ch);
    }
  }
  out += CursorMove(s.WhereY(), s.WhereX());
  out += "\x1b[0m";
  return out;
}

void AppendHtmlGlyph(std::string& out, std::uint8_t ch) {
  switch (ch) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    case '\'':
      out += "&#39;";
      break;
    default:
      AppendUtf8(out, Cp437Glyph(ch));
      break;
  }
}

std::string SpanClass(std::uint8_t attr) {
  std::string s = "f" + std::to_string(attr & 0x0F) + " b" + std::to_string((attr >> 4) & 0x07);
  if ((attr & 0x80) != 0) {
    s += " blink";
  }
  return s;
}

std::string HtmlDump(const TextScreen& s) {
  std::string out =
      "<!DOCTYPE html>\n"
      "<html lang=\"en\">\n"
      "<head>\n"
      "<meta charset=\"utf-8\">\n"
      "<title>kelvarin local screen</title>\n"
      "<style>\n"
      "body { background: #000000; margin: 1em; }\n"
      "pre { font-family: \"Courier New\", monospace; line-height: 1.15; margin: 0; }\n";
  for (int i = 0; i < 16; ++i) {
    out += ".f" + std::to_string(i) + " { color: " + kVgaPalette[i] + "; }\n";
  }
  for (int i = 0; i < 8; ++i) {
    out += ".b" + std::to_string(i) + " { background-color: " + kVgaPalette[i] + "; }\n";
  }
  out +=
      ".blink { animation: blink 1s step-end infinite; }\n"
      "@keyframes blink { 50% { color: transparent; } }\n"
      "</style>\n"
      "</head>\n"
      "<body>\n"
      "<pre>";
  for (int r = 1; r <= s.Rows(); ++r) {
    int c = 1;
    while (c <= s.Columns()) {
      const std::uint8_t attr = s.At(c, r).attr;
      out += "<span class=\"" + SpanClass(attr) + "\">";
      for (; c <= s.Columns() && s.At(c, r).attr == attr; ++c) {
        AppendHtmlGlyph(out, s.At(c, r).ch);
      }
      out += "</span>";
    }
    out += '\n';
  }
  out +=
      "</pre>\n"
      "</body>\n"
      "</html>\n";
  return out;
}

}  // namespace

std::string RenderScreenDump(const TextScreen& screen, DumpFormat format) {
  switch (format) {
    case DumpFormat::Txt:
      return TextDump(screen);
    case DumpFormat::Attr:
      return AttributeDump(screen);
    case DumpFormat::Ans:
      return AnsiDump(screen);
    case DumpFormat::Html:
      return HtmlDump(screen);
  }
  return {};
}

std::string WriteScreenDump(const TextScreen& screen, const std::string& path) {
  const std::optional<DumpFormat> format = DumpFormatFor(path);
  if (!format) {
    return "the extension must be .txt, .attr, .ans or .html";
  }
  const std::string bytes = RenderScreenDump(screen, *format);
  // Written whole under a name of its own and renamed over the dump's:
  // whatever was planted at the name is replaced, never written through.
  return WriteWholeFile(path, bytes);
}

}  // namespace platform
