// DOS files as the run time offers them: record files ("file of record")
// and text files, with DOS names, DOS error codes left pending (runtime.h)
// and DOS sharing modes that hold between processes.
//
// Every operation follows the pending-error rule: a failure leaves a DOS
// error code pending instead of stopping. While a code is pending, text reads
// and end-of-file tests do nothing (Eof then answers true); opening, record
// reads and writes and closing still act, and a failure replaces the code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/dos/counted_string.h"

namespace platform {

// DOS error codes and the run time's own file error numbers.
namespace doserr {
constexpr std::uint16_t FileNotFound = 2;
constexpr std::uint16_t PathNotFound = 3;
constexpr std::uint16_t TooManyOpenFiles = 4;
constexpr std::uint16_t AccessDenied = 5;
constexpr std::uint16_t InvalidAccessCode = 12;
constexpr std::uint16_t DiskRead = 100;
constexpr std::uint16_t DiskWrite = 101;
constexpr std::uint16_t FileNotAssigned = 102;
constexpr std::uint16_t FileNotOpen = 103;
constexpr std::uint16_t NotOpenForInput = 104;
constexpr std::uint16_t NotOpenForOutput = 105;
constexpr std::uint16_t InvalidNumericFormat = 106;
}  // namespace doserr

// A file of fixed-size records. The open uses the DOS open mode byte
// (FileMode() of runtime.h) for access and sharing. A record read or write
// that the open's access does not allow is refused with 5, as DOS refuses it
// on the handle.
class RecordFile {
 public:
  RecordFile() = default;
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;
  // The open file and its sharing go with the variable; a variable given
  // another one first lets go of its own file, as leaving scope does.
  RecordFile(RecordFile&& other) noexcept;
  RecordFile& operator=(RecordFile&& other) noexcept;

  // Gives the file its DOS name (Pascal Assign); nothing is opened.
  void Assign(std::string_view dosName);
  // Opens the existing file with records of recordSize bytes (Pascal Reset).
  // A file that is still open is closed first. Errors: 2, 3, 5 (also for a
  // read-only file opened for writing, a directory, and a sharing conflict),
  // 12 for an open mode with an undefined access or sharing value, 102 when
  // no name was ever assigned.
  void Reset(std::size_t recordSize);
  // Record position (Pascal Seek); 103 when not open.
  void Seek(std::uint32_t record);
  // Reads one whole record at the position and moves on; a file that is not
  // open is 103. A short read is 100: the bytes that were there are stored,
  // the rest of the buffer is left as it was, and the position stays. A
  // buffer of another size than the record takes at most its own size.
  void Read(std::span<std::uint8_t> record);
  // Writes one whole record at the position and moves on; 101 on failure.
  void Write(std::span<const std::uint8_t> record);
  // Flushes what was written to disk and closes; 103 when not open, 101
  // when the flush fails (the file is closed all the same).
  void Close();

  bool IsOpen() const { return fd_ >= 0; }
  // Number of whole records in the file; 103 when not open.
  std::uint32_t FileSize();

 private:
  // Closes an open file, flushing it first when it was written.
  void Release();
  // Closes without touching the pending code.
  void Drop();

  std::string name_;
  bool assigned_ = false;
  int fd_ = -1;
  bool canRead_ = false;
  bool canWrite_ = false;
  bool written_ = false;
  std::size_t recordSize_ = 128;
  std::uint32_t position_ = 0;
};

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

// DOS file attribute bits (INT 21h function 43h).
namespace attr {
constexpr std::uint8_t ReadOnly = 0x01;
constexpr std::uint8_t Hidden = 0x02;
constexpr std::uint8_t System = 0x04;
constexpr std::uint8_t VolumeLabel = 0x08;
constexpr std::uint8_t Directory = 0x10;
constexpr std::uint8_t Archive = 0x20;
}  // namespace attr

// INT 21h function 43h subfunction 0: the attributes of a name, or the DOS
// error code (2, 3) in error when it cannot be found. Does not touch the
// pending I/O error.
std::uint8_t GetFileAttributes(std::string_view dosName, std::uint16_t& error);

}  // namespace platform
