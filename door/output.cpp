#include "door/output.h"

#include <string>

#include "comm/driver_table.h"
#include "console/ansi_emulator.h"
#include "door/at_codes.h"
#include "door/exit_handler.h"
#include "door/flags.h"
#include "door/macros.h"
#include "door/pipe_codes.h"
#include "platform/base/signals.h"
#include "platform/dos/run_log.h"
#include "platform/dos/runtime.h"

namespace door {

namespace {

struct OutputState {
  platform::Registers MultitaskerRegisters;
  std::function<void(std::string_view)> LocalWriteObserver;
};
OutputState state;

// A port that is not there has no carrier either.
bool Carrier() {
  const comm::PortRef port = Flags().DoorPort;
  return port != nullptr && comm::CarrierDetected(port);
}

// Once per text, before anything of it is translated, shown or sent.
void CarrierTest() {
  SignalTest();
  if (Flags().CarrierWatch != 0 && !Carrier()) CarrierLost();
}

// The translations of steps in order; each looks at the text as the step
// before left it, so a replacement is never translated by an earlier pass.
void Translate(platform::Text& text) {
  if (Flags().PipeCodesEnabled != 0 && text.Contains('|')) TranslatePipeCodes(text);
  if (Flags().MacrosEnabled != 0 && text.Contains('@')) SubstituteMacros(text);
  if (Flags().AtCodesEnabled != 0 && text.Contains('@')) TranslateAtCodes(text);
}

void ShowAndTransmit(platform::Text& text) {
  LocalWrite(text);
  if (Flags().LocalMode != 0) return;
  // One by one, each with its own readiness test: never a block.
  for (std::size_t i = 0; i < text.Length(); ++i) SendChar(text.At(i));
}

}  // namespace

void SendText(platform::Text text) {
  CarrierTest();
  Translate(text);
  ShowAndTransmit(text);
}

void SendLine(platform::Text text) {
  CarrierTest();
  Translate(text);
  // Appended after the translations, so the line end never takes part in
  // one; a translated text of 254 characters keeps only the CR.
  text.Append("\r\n");
  ShowAndTransmit(text);
}

void SendNewLine() {
  SendText("\r\n");
}

void ClearScreen() {
  SendText("\x1b[2J");
}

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
  if (state.LocalWriteObserver) state.LocalWriteObserver(text.View());
  console::EmulateText(text.View());
}

platform::CountedString<4> TwoDigitText(std::uint16_t number) {
  platform::CountedString<4> text(std::to_string(number));
  if (text.Length() == 1) text.Insert("0", 0);
  return text;
}

void ReportCarrierLost() {
  platform::NoteRun("end", "lost carrier");
  platform::WriteStandardOutput("No carrier..., Exiting with error level 99.\r\n");
}

void CarrierLost() {
  ReportCarrierLost();
  platform::Halt(99);
}

// Also in local mode and without carrier watch: through the exit handler,
// with 99 and the records written back. Only while the door runs: once its
// exit handler has begun, the end is under way and must not be cut short.
void SignalTest() {
  if (platform::EndSignalCount() == 0 || platform::ExitProc() != DoorExitHandler) return;
  ReportSignalEnd();
  platform::Halt(99);
}

void ReportSignalEnd() {
  ReportCarrierLost();
  platform::NoteRun("end", "signal");
  platform::NoteRun("signal", platform::EndSignalName());
}

void SendChar(std::uint8_t ch) {
  const comm::PortRef port = Flags().DoorPort;
  if (port == nullptr) return;
  while (!comm::Drivers().TransmitReady(port)) {
    // A caller who hung up while flow control held the line (CTS low) never
    // gives room again: without this test the door would wait for ever.
    if (Flags().CarrierWatch != 0 && !comm::CarrierDetected(port)) CarrierLost();
    SignalTest();
    YieldTimeSlice();
  }
  comm::Drivers().TransmitChar(port, ch);
}

void YieldTimeSlice() {
  state.MultitaskerRegisters.ax = 0x1000;
  platform::Intr(0x15, state.MultitaskerRegisters);
  state.MultitaskerRegisters.ax = 0x1680;
  platform::Intr(0x2F, state.MultitaskerRegisters);
}

platform::Registers& MultitaskerRegisters() {
  return state.MultitaskerRegisters;
}

void SetLocalWriteObserver(std::function<void(std::string_view)> observer) {
  state.LocalWriteObserver = std::move(observer);
}

void ResetOutput() {
  state = OutputState{};
  platform::SetSignalAtWait(SignalTest);
}

}  // namespace door
