#include "platform/dos/text_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/dos/runtime.h"
#include "platform/dos/sharing.h"
#include "platform/dos/val.h"

namespace platform {

namespace {
constexpr int kCtrlZ = 26;
constexpr int kCR = 13;
constexpr int kLF = 10;
}  // namespace

TextFile::~TextFile() {
  if (IsOpen()) {
    Release();
  }
}

void TextFile::Assign(std::string_view dosName) {
  name_ = std::string(dosName);
  assigned_ = true;
}

void TextFile::Release() {
  close(fd_);
  fd_ = -1;
  bufferPos_ = bufferLen_ = 0;
  endOfData_ = false;
}

void TextFile::Reset() {
  if (IsOpen()) {
    Release();
  }
  if (!assigned_) {
    SetIOError(doserr::FileNotAssigned, name_);
    return;
  }
  int fd = -1;
  if (const std::uint16_t error = OpenDosFile(name_, OpenRequest{}, fd); error != 0) {
    SetIOError(error, name_);
    return;
  }
  fd_ = fd;
  bufferPos_ = bufferLen_ = 0;
  endOfData_ = false;
}

bool TextFile::Fill() {
  if (endOfData_) {
    return false;
  }
  ssize_t n = 0;
  do {
    n = read(fd_, buffer_, sizeof buffer_);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    endOfData_ = true;
    if (n < 0) {
      SetIOError(doserr::DiskRead, name_);
    }
    return false;
  }
  bufferPos_ = 0;
  bufferLen_ = static_cast<std::size_t>(n);
  return true;
}

int TextFile::Peek() {
  if (bufferPos_ >= bufferLen_ && !Fill()) {
    return -1;
  }
  return buffer_[bufferPos_];
}

bool TextFile::AtEnd() {
  const int c = Peek();
  return c < 0 || c == kCtrlZ;
}

void TextFile::Advance() {
  if (bufferPos_ < bufferLen_) {
    ++bufferPos_;
  }
}

void TextFile::SkipLine() {
  // The Ctrl-Z is never passed: everything after it stays unread.
  while (!AtEnd()) {
    const int c = Peek();
    Advance();
    if (c == kCR) {
      // The LF may only come with the next refill; Peek fetches it.
      if (Peek() == kLF) {
        Advance();
      }
      return;
    }
  }
}

bool TextFile::Eof() {
  if (PendingIOError() != 0) {
    return true;
  }
  if (!IsOpen()) {
    SetIOError(doserr::FileNotOpen, name_);
    return true;
  }
  return AtEnd();
}

bool TextFile::ReadLineInto(char* out, std::size_t room, std::size_t& n) {
  n = 0;
  if (PendingIOError() != 0) {
    return false;
  }
  if (!IsOpen()) {
    SetIOError(doserr::FileNotOpen, name_);
    return false;
  }
  // The line runs to the first CR or Ctrl-Z, through as many buffers as it
  // takes: each buffer's part is found and kept in one piece.
  while (bufferPos_ < bufferLen_ || Fill()) {
    const unsigned char* const start = buffer_ + bufferPos_;
    std::size_t length = bufferLen_ - bufferPos_;
    const void* const cr = std::memchr(start, kCR, length);
    if (cr != nullptr) {
      length = static_cast<std::size_t>(static_cast<const unsigned char*>(cr) - start);
    }
    const void* const ctrlZ = std::memchr(start, kCtrlZ, length);
    if (ctrlZ != nullptr) {
      length = static_cast<std::size_t>(static_cast<const unsigned char*>(ctrlZ) - start);
    }
    const std::size_t kept = std::min(length, room - n);
    std::memcpy(out + n, start, kept);
    n += kept;
    bufferPos_ += length;
    if (cr != nullptr || ctrlZ != nullptr) {
      break;
    }
  }
  SkipLine();
  return true;
}

void TextFile::ReadIntegerLine(std::int16_t& value) {
  if (PendingIOError() != 0) {
    return;
  }
  if (!IsOpen()) {
    SetIOError(doserr::FileNotOpen, name_);
    return;
  }
  // Blanks first, line ends included, so blank lines before the number pass.
  while (!AtEnd() && Peek() <= 32) {
    Advance();
  }
  if (AtEnd()) {
    value = 0;
    return;
  }
  std::string token;
  while (!AtEnd() && Peek() > 32) {
    token.push_back(static_cast<char>(Peek()));
    Advance();
  }
  // Val skips leading spaces; the token holds none, so that changes nothing.
  const std::optional<std::int32_t> number = Val(token);
  if (!number) {
    // The ReadLn that follows does nothing while the code is pending.
    SetIOError(doserr::InvalidNumericFormat, name_);
    return;
  }
  value = static_cast<std::int16_t>(static_cast<std::uint16_t>(*number & 0xFFFF));
  SkipLine();
}

void TextFile::Close() {
  if (!IsOpen()) {
    SetIOError(doserr::FileNotOpen, name_);
    return;
  }
  Release();
}

}  // namespace platform
