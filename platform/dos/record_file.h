// A DOS file of records, with the pending-error rule of file.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/file.h"

namespace platform {

class RecordFile;

// Which file an open record file reaches, whatever name led to it: a host
// file written back is written only when it is still the file that was
// read. The witness holds the file open (reading only, no sharing taken),
// so the file's inode stays its own: a file deleted and made anew cannot
// get the same number back while the witness lives.
class FileWitness {
 public:
  FileWitness() = default;
  ~FileWitness();
  FileWitness(const FileWitness&) = delete;
  FileWitness& operator=(const FileWitness&) = delete;
  FileWitness(FileWitness&& other) noexcept;
  FileWitness& operator=(FileWitness&& other) noexcept;

  bool Known() const { return fd_ >= 0; }
  // Whether the open file is the one witnessed.
  bool Sees(const RecordFile& file) const;
  // Whether the open file's first record still holds what it held when the
  // witness was taken (as many bytes as there were, no more and no fewer).
  // A witness that could not read them answers true: it knows nothing
  // against the file.
  bool StillHolds(const RecordFile& file) const;

 private:
  friend class RecordFile;
  int fd_ = -1;
  bool contentsKnown_ = false;
  std::vector<std::uint8_t> contents_;
};

// A full disk, made by a test (as the heap cap makes a shortage): after
// writesFirst more record writes have gone through, every record write
// fails as DOS fails one the disk has no room for (nothing written, 101);
// with atSync the writes go through and the flush at the close of a file
// written after them fails instead, as on a file system that finds the disk
// full only when it allocates at the flush (101 from the close). Until
// ClearDiskFull; the run time's start leaves it alone, so that a test can
// set it for a whole program run.
struct DiskFull {
  std::size_t writesFirst = 0;
  bool atSync = false;
};
void SetDiskFull(DiskFull fault);
void ClearDiskFull();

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
  // A witness of the file the open handle reaches, and of what its first
  // record holds now; none when not open.
  FileWitness Witness() const;
  friend class FileWitness;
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

}  // namespace platform
