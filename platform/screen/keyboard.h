// The node's local keyboard: the terminal the sysop types on, which is the
// program's standard input when that is a terminal and not the caller's
// line. The door reads it the PC's way, through the BIOS keyboard service
// (INT 16h) the board puts on the machine.
//
// The terminal is left as the shell had it until the door first asks for a
// key: only then is it switched to hand over each key as it is typed, without
// echo (the signal keys still signal), and whatever was typed before is
// thrown away, as a DOS program that empties the keyboard buffer before it
// waits. Restore() puts the terminal back; the board calls it at the end of
// the program.
#pragma once

#include <termios.h>

#include <cstdint>
#include <optional>

namespace platform {

class LocalKeyboard {
 public:
  explicit LocalKeyboard(int fd) : fd_(fd) {}
  LocalKeyboard(const LocalKeyboard&) = delete;
  LocalKeyboard& operator=(const LocalKeyboard&) = delete;
  ~LocalKeyboard() { Restore(); }

  // The key that waits, without taking it (INT 16h function 01h); nothing
  // when none does.
  std::optional<std::uint8_t> KeyWaiting();
  // Takes the key that waits (function 00h), or nothing.
  std::optional<std::uint8_t> TakeKey();
  // The terminal as it was before the first key was asked for.
  void Restore();

 private:
  void Start();

  int fd_;
  bool started_ = false;
  bool restored_ = true;
  termios saved_{};
  std::optional<std::uint8_t> waiting_;
};

}  // namespace platform
