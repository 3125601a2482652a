// The door's output path: every text shown goes through SendText or SendLine,
// which translate it, show it on the local screen and transmit it.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/dos/counted_string.h"
#include "platform/pc/machine.h"

namespace door {

// Translates, shows and transmits a text; the caller's text is not changed.
void SendText(platform::Text text);
// As SendText, with CR LF appended after the translations (cut at 255).
void SendLine(platform::Text text);
void SendNewLine();
void ClearScreen();
// Cursor to a column and row (from 1), sent whether or not ANSI is on.
void GotoXY(std::uint8_t column, std::uint8_t row);
// A colour change as a pipe-code pair; nothing when ANSI is off.
void SetColor(std::uint8_t foreground, std::uint8_t background);
// Drops BEL under QuietMode (in the caller's buffer), then shows the text on
// the local screen.
void LocalWrite(platform::Text& text);
// Decimal text of at most 4 characters, with a leading "0" for one digit.
platform::CountedString<4> TwoDigitText(std::uint16_t number);

// Waits until the door's port can take a character, giving the time slice
// away meanwhile, then hands it over. While CarrierWatch is on, a carrier
// that drops during the wait ends the program with 99.
void SendChar(std::uint8_t ch);
// INT 15h AX=1000h (a task switcher), then INT 2Fh AX=1680h (a multitasking
// host): the rest of the time slice goes to other programs.
void YieldTimeSlice();

// The register block of the multitasker calls: only AX is loaded, the rest
// carries what the previous call left.
platform::Registers& MultitaskerRegisters();

// The message and the end of a lost carrier, as the pipeline reports it.
[[noreturn]] void CarrierLost();
// Its message alone, on the local screen's standard output.
void ReportCarrierLost();
// A signal to end (the host's time-out, the caller's terminal hanging up,
// Ctrl-C) ends the run here as a lost carrier does, with 99, while the door
// runs; once its exit handler has begun, nothing happens. Every text tests
// it, and so do the run time's waits.
void SignalTest();
// The account of a run a signal ended: the lost carrier's message, and
// end=signal with the signal's name in the log.
void ReportSignalEnd();

// Sees every text exactly as the local screen is given it (a test compares
// it with the caller's byte stream); empty: nobody looks.
void SetLocalWriteObserver(std::function<void(std::string_view)> observer);

// The module's start-up: the register block cleared, nobody observing, and
// the run time's waits told to end the run on a signal.
void ResetOutput();

}  // namespace door
