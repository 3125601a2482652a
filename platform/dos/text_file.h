// A DOS text file, with the pending-error rule of file.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos/counted_string.h"
#include "platform/dos/file.h"

namespace platform {

// A text file, always opened for reading only whatever the open mode says,
// in the compatibility sharing mode (DOS open mode 0), as the run time opens
// every text file. Lines: a CR ends a line and an LF right after it belongs
// to that line end; an LF alone is an ordinary character; Ctrl-Z (26) is the
// end of the file. Reading from a file that is not open leaves 103.
class TextFile {
 public:
  TextFile() = default;
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  void Assign(std::string_view dosName);
  // Opens for reading (Pascal Reset of a text file); closes first if open.
  // Errors as for RecordFile::Reset (2, 3, 5, 102).
  void Reset();
  // True at the end of the file or at a Ctrl-Z; true while a code is pending.
  bool Eof();
  // ReadLn into a counted string: at most N characters of the line, the rest
  // of the line is skipped. Nothing happens while a code is pending: the
  // target keeps its value. At the end of the file the line is empty.
  template <std::size_t N>
  void ReadLine(CountedString<N>& line) {
    char buf[N];
    std::size_t n = 0;
    if (ReadLineInto(buf, N, n)) {
      line.Assign(std::string_view(buf, n));
    }
  }
  // Read of an integer followed by ReadLn: blanks (codes up to 32, line ends
  // included) are skipped, then the run of characters above 32 is converted
  // with the rules of Pascal's Val (optional sign, decimal digits, "$" for
  // hexadecimal). A bad number leaves 106 pending and the value unchanged; at
  // the end of the file the value is 0 without error. The value keeps its low
  // 16 bits. Nothing happens while a code is pending.
  void ReadIntegerLine(std::int16_t& value);
  // Closes; 103 when not open.
  void Close();

  bool IsOpen() const { return fd_ >= 0; }

 private:
  // Reads the rest of the current line, keeping at most room characters in
  // out and their number in n; false when nothing was read (a code pending,
  // or the file not open).
  bool ReadLineInto(char* out, std::size_t room, std::size_t& n);
  int Peek();    // next byte, or -1 at the end of the data
  bool AtEnd();  // end of the data or a Ctrl-Z
  void Advance();
  bool Fill();
  // Skips through the end of the current line.
  void SkipLine();
  void Release();

  std::string name_;
  bool assigned_ = false;
  int fd_ = -1;
  unsigned char buffer_[4096];
  std::size_t bufferPos_ = 0;
  std::size_t bufferLen_ = 0;
  bool endOfData_ = false;
};

}  // namespace platform
