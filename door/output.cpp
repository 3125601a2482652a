#include "door/output.h"

#include <string>

#include "console/ansi_emulator.h"
#include "door/at_codes.h"
#include "door/flags.h"
#include "door/macros.h"
#include "door/pipe_codes.h"

namespace door {

namespace {

// The translations of steps in order; each looks at the text as the step
// before left it, so a replacement is never translated by an earlier pass.
void Translate(platform::Text& text) {
  if (Flags().PipeCodesEnabled != 0 && text.Contains('|')) TranslatePipeCodes(text);
  if (Flags().MacrosEnabled != 0 && text.Contains('@')) SubstituteMacros(text);
  if (Flags().AtCodesEnabled != 0 && text.Contains('@')) TranslateAtCodes(text);
}

void ShowAndTransmit(platform::Text& text) {
  LocalWrite(text);
  // Transmission to the caller joins here once the door has a port: in
  // local mode nothing is transmitted.
}

}  // namespace

void SendText(platform::Text text) {
  Translate(text);
  ShowAndTransmit(text);
}

void SendLine(platform::Text text) {
  Translate(text);
  // Appended after the translations, so the line end never takes part in
  // one; a translated text of 254 characters keeps only the CR.
  text.Append("\r\n");
  ShowAndTransmit(text);
}

void SendNewLine() { SendText("\r\n"); }

void ClearScreen() { SendText("\x1b[2J"); }

void GotoXY(std::uint8_t column, std::uint8_t row) {
  SendText("\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H");
}

void SetColor(std::uint8_t foreground, std::uint8_t background) {
  auto& flags = Flags();
  if (flags.AnsiEnabled == 0) return;
  const std::uint8_t remembered = flags.PipeCodesEnabled;
  flags.PipeCodesEnabled = 1;
  platform::Text pair("|");
  pair.Append(TwoDigitText(foreground));
  pair.Append('|');
  pair.Append(TwoDigitText(static_cast<std::uint16_t>(background + 40)));
  SendText(pair);
  flags.PipeCodesEnabled = remembered;
}

void LocalWrite(platform::Text& text) {
  if (Flags().QuietMode != 0) {
    for (std::size_t i = text.Length(); i-- > 0;) {
      if (text.At(i) == 7) text.Delete(i, 1);
    }
  }
  console::EmulateText(text.View());
}

platform::CountedString<4> TwoDigitText(std::uint16_t number) {
  platform::CountedString<4> text(std::to_string(number));
  if (text.Length() == 1) text.Insert("0", 0);
  return text;
}

}  // namespace door
