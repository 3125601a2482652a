// DOS file sharing, as SHARE enforces it, between every process that opens
// files through this layer.
//
// Every open states an access (read, write, or both) and a sharing mode:
// compatibility, or one of the four sharing modes deny all, deny write, deny
// read and deny none. While a file is open, another open of the same file (by
// this process through another file variable, or by any other process) is
// refused with access denied (5) when
//   - it asks for read access and an open of the file denies reading,
//   - it asks for write access and an open of the file denies writing,
//   - it denies reading and an open of the file holds read access,
//   - it denies writing and an open of the file holds write access,
//   - it is a compatibility open and the file is open in a sharing mode, or
//     it uses a sharing mode and the file is open in compatibility mode.
// Compatibility opens never refuse each other. Deny all counts as denying
// both reading and writing; deny none denies nothing.
//
// Each open holds shared locks of its own open file description on a few
// marker bytes far beyond any real data, one for each property it has (holds
// read, holds write, denies read, denies write, compatibility, sharing mode),
// and then asks whether another description holds a byte that refuses it.
// Taking its own locks before asking means two opens racing for the same file
// cannot both miss each other: at worst both are refused and the door's retry
// loop tries again. The locks belong to the open description, not to the
// process, so two file variables of one process refuse each other as two DOS
// handles do, and closing the descriptor releases them.
//
// On a file system without these locks the opens are not refused, as on a
// DOS machine without SHARE loaded.
//
// Text files are opened with DOS open mode 0 (read access, compatibility), as
// the run time opens every text file whatever FileMode says.
//
// A directory, or anything else that is not a plain file, is refused with
// access denied (5), as DOS refuses to open a directory.
#include "platform/dos/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "platform/dos/name.h"
#include "platform/dos/runtime.h"
#include "platform/dos/val.h"

namespace platform {

namespace {

// Far above any data a door file holds, and inside the range Linux locks.
constexpr off_t kMarkerBase = 0x7FFFFFFFFFFFFF00;
enum Marker : off_t {
  HoldsRead = 0,
  HoldsWrite = 1,
  DeniesRead = 2,
  DeniesWrite = 3,
  Compatibility = 4,
  SharingMode = 5,
};

enum Sharing : std::uint8_t { Compat = 0, DenyAll = 1, DenyWrite = 2, DenyRead = 3, DenyNone = 4 };

struct OpenRequest {
  bool read = true;
  bool write = false;
  std::uint8_t sharing = Compat;
};

std::uint16_t DosErrorOf(int e) {
  switch (e) {
    case ENOENT:
      return doserr::FileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return doserr::PathNotFound;
    case EMFILE:
    case ENFILE:
      return doserr::TooManyOpenFiles;
    default:
      // EACCES, EPERM, EROFS, EISDIR, ETXTBSY, EBUSY and whatever else keeps
      // a file from being opened: DOS has nothing finer than access denied.
      return doserr::AccessDenied;
  }
}

flock MarkerLock(short type, Marker m) {
  flock fl{};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kMarkerBase + m;
  fl.l_len = 1;
  return fl;
}

enum class LockResult { Held, Unsupported, Refused };

// Takes the markers of the request's own properties, then looks for another
// open description holding a marker that refuses it.
LockResult TakeSharing(int fd, const OpenRequest& rq) {
  const bool deniesRead = rq.sharing == DenyAll || rq.sharing == DenyRead;
  const bool deniesWrite = rq.sharing == DenyAll || rq.sharing == DenyWrite;
  const bool compat = rq.sharing == Compat;

  Marker own[4];
  int nOwn = 0;
  Marker refusing[4];
  int nRefusing = 0;
  if (rq.read) {
    own[nOwn++] = HoldsRead;
    refusing[nRefusing++] = DeniesRead;
  }
  if (rq.write) {
    own[nOwn++] = HoldsWrite;
    refusing[nRefusing++] = DeniesWrite;
  }
  if (deniesRead) {
    own[nOwn++] = DeniesRead;
    refusing[nRefusing++] = HoldsRead;
  }
  if (deniesWrite) {
    own[nOwn++] = DeniesWrite;
    refusing[nRefusing++] = HoldsWrite;
  }
  const Marker ownMode = compat ? Compatibility : SharingMode;
  const Marker refusingMode = compat ? SharingMode : Compatibility;

  const auto take = [fd](Marker m) -> int {
    flock fl = MarkerLock(F_RDLCK, m);
    while (fcntl(fd, F_OFD_SETLK, &fl) != 0) {
      if (errno != EINTR) {
        return errno;
      }
    }
    return 0;
  };
  const auto takenByOther = [fd](Marker m, bool& other) -> int {
    flock fl = MarkerLock(F_WRLCK, m);
    while (fcntl(fd, F_OFD_GETLK, &fl) != 0) {
      if (errno != EINTR) {
        return errno;
      }
    }
    other = fl.l_type != F_UNLCK;
    return 0;
  };

  int err = take(ownMode);
  for (int i = 0; err == 0 && i < nOwn; ++i) {
    err = take(own[i]);
  }
  if (err == EINVAL || err == ENOLCK || err == EOPNOTSUPP) {
    return LockResult::Unsupported;
  }
  // Nobody takes exclusive locks on the markers, so a refused shared lock is
  // someone else's doing: count it as a conflict.
  if (err != 0) {
    return LockResult::Refused;
  }

  bool other = false;
  err = takenByOther(refusingMode, other);
  for (int i = 0; err == 0 && !other && i < nRefusing; ++i) {
    err = takenByOther(refusing[i], other);
  }
  if (err != 0 || other) {
    return LockResult::Refused;
  }
  return LockResult::Held;
}

// Opens a plain file for the request. Returns 0 with fd set, or a DOS code.
std::uint16_t OpenDosFile(std::string_view dosName, const OpenRequest& rq, int& fd) {
  fd = -1;
  std::uint16_t error = 0;
  const std::string path = ResolveDosName(dosName, error);
  if (error != 0) {
    return error;
  }

  // Shared locks need a descriptor open for reading, so write-only access
  // is opened for both internally; the record operations keep to the access
  // asked for. O_NONBLOCK keeps a FIFO from hanging the open until it is
  // refused below.
  const int flags = (rq.write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int f = -1;
  do {
    f = open(path.c_str(), flags);
  } while (f < 0 && errno == EINTR);
  if (f < 0) {
    return DosErrorOf(errno);
  }

  const auto refuse = [f](std::uint16_t code) {
    close(f);
    return code;
  };
  struct stat st {};
  if (fstat(f, &st) != 0) {
    return refuse(DosErrorOf(errno));
  }
  if (!S_ISREG(st.st_mode)) {
    return refuse(doserr::AccessDenied);
  }
  // The DOS read-only attribute is a file without any write permission bit;
  // DOS refuses write access to it whoever asks, so root is refused too.
  if (rq.write && (st.st_mode & 0222) == 0) {
    return refuse(doserr::AccessDenied);
  }
  const int fl = fcntl(f, F_GETFL);
  if (fl < 0 || fcntl(f, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    return refuse(DosErrorOf(errno));
  }

  if (TakeSharing(f, rq) == LockResult::Refused) {
    return refuse(doserr::AccessDenied);
  }
  fd = f;
  return 0;
}

}  // namespace

// ---- record files ----------------------------------------------------------

RecordFile::~RecordFile() {
  Drop();
}

void RecordFile::Drop() {
  // Leaving scope is no Pascal operation: close without touching the code.
  if (IsOpen()) {
    if (written_) {
      fsync(fd_);
    }
    close(fd_);
    fd_ = -1;
  }
}

RecordFile::RecordFile(RecordFile&& other) noexcept {
  *this = std::move(other);
}

RecordFile& RecordFile::operator=(RecordFile&& other) noexcept {
  if (this != &other) {
    Drop();
    name_ = std::move(other.name_);
    assigned_ = std::exchange(other.assigned_, false);
    fd_ = std::exchange(other.fd_, -1);
    canRead_ = other.canRead_;
    canWrite_ = other.canWrite_;
    written_ = std::exchange(other.written_, false);
    recordSize_ = other.recordSize_;
    position_ = other.position_;
  }
  return *this;
}

void RecordFile::Assign(std::string_view dosName) {
  name_ = std::string(dosName);
  assigned_ = true;
}

void RecordFile::Release() {
  bool failed = false;
  if (written_ && fsync(fd_) != 0) {
    failed = true;
  }
  if (close(fd_) != 0 && written_) {
    failed = true;
  }
  fd_ = -1;
  written_ = false;
  if (failed) {
    SetIOError(doserr::DiskWrite);
  }
}

void RecordFile::Reset(std::size_t recordSize) {
  // A retried open must not leave the earlier handle holding its sharing.
  if (IsOpen()) {
    Release();
  }
  if (!assigned_) {
    SetIOError(doserr::FileNotAssigned);
    return;
  }
  const std::uint8_t mode = FileMode();
  const std::uint8_t access = mode & 0x07;
  // Bit 7 is DOS's "not inherited by child processes"; nothing to do here.
  const auto sharing = static_cast<std::uint8_t>((mode >> 4) & 0x07);
  if (access > 2 || sharing > DenyNone) {
    SetIOError(doserr::InvalidAccessCode);
    return;
  }
  OpenRequest rq;
  rq.read = access != 1;
  rq.write = access != 0;
  rq.sharing = sharing;
  int fd = -1;
  if (const std::uint16_t error = OpenDosFile(name_, rq, fd); error != 0) {
    SetIOError(error);
    return;
  }
  fd_ = fd;
  canRead_ = rq.read;
  canWrite_ = rq.write;
  written_ = false;
  recordSize_ = recordSize;
  position_ = 0;
}

void RecordFile::Seek(std::uint32_t record) {
  if (!IsOpen()) {
    SetIOError(doserr::FileNotOpen);
    return;
  }
  position_ = record;
}

void RecordFile::Read(std::span<std::uint8_t> record) {
  if (!IsOpen()) {
    SetIOError(doserr::FileNotOpen);
    return;
  }
  if (!canRead_) {
    SetIOError(doserr::AccessDenied);
    return;
  }
  const std::size_t want = std::min(record.size(), recordSize_);
  std::size_t got = 0;
  const auto start = static_cast<off_t>(position_) * static_cast<off_t>(recordSize_);
  while (got < want) {
    const ssize_t n = pread(fd_, record.data() + got, want - got, start + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  if (got < want) {
    SetIOError(doserr::DiskRead);
    return;
  }
  ++position_;
}

void RecordFile::Write(std::span<const std::uint8_t> record) {
  if (!IsOpen()) {
    SetIOError(doserr::FileNotOpen);
    return;
  }
  if (!canWrite_) {
    SetIOError(doserr::AccessDenied);
    return;
  }
  const std::size_t want = std::min(record.size(), recordSize_);
  const auto start = static_cast<off_t>(position_) * static_cast<off_t>(recordSize_);
  std::size_t put = 0;
  written_ = true;
  while (put < want) {
    const ssize_t n = pwrite(fd_, record.data() + put, want - put, start + static_cast<off_t>(put));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      SetIOError(doserr::DiskWrite);
      return;
    }
    put += static_cast<std::size_t>(n);
  }
  ++position_;
}

void RecordFile::Close() {
  if (!IsOpen()) {
    SetIOError(doserr::FileNotOpen);
    return;
  }
  Release();
}

std::uint32_t RecordFile::FileSize() {
  if (!IsOpen()) {
    SetIOError(doserr::FileNotOpen);
    return 0;
  }
  struct stat st {};
  if (fstat(fd_, &st) != 0) {
    SetIOError(doserr::DiskRead);
    return 0;
  }
  if (recordSize_ == 0) {
    return 0;
  }
  const auto records = static_cast<std::uint64_t>(st.st_size) / recordSize_;
  return records > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(records);
}

// ---- text files ------------------------------------------------------------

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
    SetIOError(doserr::FileNotAssigned);
    return;
  }
  int fd = -1;
  if (const std::uint16_t error = OpenDosFile(name_, OpenRequest{}, fd); error != 0) {
    SetIOError(error);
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
      SetIOError(doserr::DiskRead);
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
    SetIOError(doserr::FileNotOpen);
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
    SetIOError(doserr::FileNotOpen);
    return false;
  }
  while (!AtEnd()) {
    const int c = Peek();
    if (c == kCR) {
      break;
    }
    Advance();
    if (n < room) {
      out[n++] = static_cast<char>(c);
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
    SetIOError(doserr::FileNotOpen);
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
    SetIOError(doserr::InvalidNumericFormat);
    return;
  }
  value = static_cast<std::int16_t>(static_cast<std::uint16_t>(*number & 0xFFFF));
  SkipLine();
}

void TextFile::Close() {
  if (!IsOpen()) {
    SetIOError(doserr::FileNotOpen);
    return;
  }
  Release();
}

// ---- attributes ------------------------------------------------------------

std::uint8_t GetFileAttributes(std::string_view dosName, std::uint16_t& error) {
  const std::string path = ResolveDosName(dosName, error);
  if (error != 0) {
    return 0;
  }
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    error = errno == ENOTDIR ? doserr::PathNotFound : doserr::FileNotFound;
    return 0;
  }
  if (S_ISDIR(st.st_mode)) {
    return attr::Directory;
  }
  if ((st.st_mode & 0222) == 0) {
    return attr::ReadOnly;
  }
  return attr::Archive;
}

}  // namespace platform
