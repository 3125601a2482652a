#include "door/pipe_codes.h"

#include "door/flags.h"
#include "door/kit.h"
#include "hostfiles/node_config.h"

namespace door {

platform::CountedString<20> ForegroundText(std::uint8_t colour) {
  platform::CountedString<20> text("\x1b[");
  // "5;" keeps the attributes in force and adds blink; "0;" resets them.
  if (colour >= 128) {
    text.Append("5;");
    colour = static_cast<std::uint8_t>(colour - 128);
  } else {
    text.Append("0;");
  }
  if (colour >= 8) {
    text.Append("1;");
    colour = static_cast<std::uint8_t>(colour - 8);
  }
  text.Append('3');
  // Beyond 15 (or 143) the number names no colour; it is kept to the table.
  text.Append(AnsiColourDigits[colour & 7]);
  return text;
}

platform::Text BackgroundText(std::uint8_t colour) {
  platform::Text text("\x1b[4");
  text.Append(AnsiColourDigits[colour & 7]);
  return text;
}

namespace {

bool IsDigit(char c, char last) {
  return c >= '0' && c <= last;
}

void AppendReplacement(platform::Text& out, unsigned code) {
  const auto& config = KitNodeConfig();
  if (code <= 15) {
    out.Append(ForegroundText(static_cast<std::uint8_t>(code)));
    out.Append('m');
  } else if (code >= 20 && code <= 35) {
    out.Append(ForegroundText(static_cast<std::uint8_t>(code - 20 + 128)));
    out.Append('m');
  } else if (code >= 40 && code <= 47) {
    out.Append(BackgroundText(static_cast<std::uint8_t>(code - 40)));
    out.Append('m');
  } else if (code == 51) {
    out.Append(config.ColourString1());
  } else if (code == 52) {
    out.Append(config.ColourString2());
  } else if (code == 53) {
    out.Append(config.ColourString3());
  } else if (code == 54) {
    out.Append(config.ColourString4());
  }
  // Every other number names no colour: the code just disappears.
}

}  // namespace

void TranslatePipeCodes(platform::Text& text) {
  platform::Text out;
  const std::string_view in = text.View();
  std::size_t done = 0;  // start of the remaining, untranslated text
  for (std::size_t bar = in.find('|'); bar != std::string_view::npos; bar = in.find('|', done)) {
    const bool code = bar + 2 < in.size() && IsDigit(in[bar + 1], '5') && IsDigit(in[bar + 2], '9');
    if (!code) {
      out.Append(in.substr(done, bar + 1 - done));
      done = bar + 1;
      continue;
    }
    out.Append(in.substr(done, bar - done));
    done = bar + 3;
    if (Flags().AnsiEnabled != 0) {
      AppendReplacement(out, static_cast<unsigned>((in[bar + 1] - '0') * 10 + (in[bar + 2] - '0')));
    }
  }
  out.Append(in.substr(done));
  text = out;
}

}  // namespace door
