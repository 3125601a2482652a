#include "platform/dos/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/dos/runtime.h"
#include "platform/dos/sharing.h"

namespace platform {

namespace {

struct DiskFullState {
  bool set = false;
  DiskFull fault;
  std::size_t writes = 0;  // record writes since it was set
};
DiskFullState diskFull;

// Whether the disk is full for the write about to be made; counts it.
bool DiskFullAtWrite() {
  if (!diskFull.set) return false;
  return diskFull.writes++ >= diskFull.fault.writesFirst && !diskFull.fault.atSync;
}

bool DiskFullAtSync() {
  return diskFull.set && diskFull.fault.atSync && diskFull.writes > diskFull.fault.writesFirst;
}

}  // namespace

void SetDiskFull(DiskFull fault) {
  diskFull = DiskFullState{true, fault, 0};
}

void ClearDiskFull() {
  diskFull = DiskFullState{};
}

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
  if (written_ && (fsync(fd_) != 0 || DiskFullAtSync())) {
    failed = true;
  }
  if (close(fd_) != 0 && written_) {
    failed = true;
  }
  fd_ = -1;
  written_ = false;
  if (failed) {
    SetIOError(doserr::DiskWrite, name_);
  }
}

void RecordFile::Reset(std::size_t recordSize) {
  // A retried open must not leave the earlier handle holding its sharing.
  if (IsOpen()) {
    Release();
  }
  if (!assigned_) {
    SetIOError(doserr::FileNotAssigned, name_);
    return;
  }
  const std::uint8_t mode = FileMode();
  const std::uint8_t access = mode & 0x07;
  // Bit 7 is DOS's "not inherited by child processes"; nothing to do here.
  const auto sharing = static_cast<std::uint8_t>((mode >> 4) & 0x07);
  if (access > 2 || sharing > share::DenyNone) {
    SetIOError(doserr::InvalidAccessCode, name_);
    return;
  }
  OpenRequest rq;
  rq.read = access != 1;
  rq.write = access != 0;
  rq.sharing = sharing;
  int fd = -1;
  if (const std::uint16_t error = OpenDosFile(name_, rq, fd); error != 0) {
    SetIOError(error, name_);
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
    SetIOError(doserr::FileNotOpen, name_);
    return;
  }
  position_ = record;
}

void RecordFile::Read(std::span<std::uint8_t> record) {
  if (!IsOpen()) {
    SetIOError(doserr::FileNotOpen, name_);
    return;
  }
  if (!canRead_) {
    SetIOError(doserr::AccessDenied, name_);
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
    SetIOError(doserr::DiskRead, name_);
    return;
  }
  ++position_;
}

void RecordFile::Write(std::span<const std::uint8_t> record) {
  if (!IsOpen()) {
    SetIOError(doserr::FileNotOpen, name_);
    return;
  }
  if (!canWrite_) {
    SetIOError(doserr::AccessDenied, name_);
    return;
  }
  const std::size_t want = std::min(record.size(), recordSize_);
  const auto start = static_cast<off_t>(position_) * static_cast<off_t>(recordSize_);
  std::size_t put = 0;
  written_ = true;
  if (DiskFullAtWrite()) {
    SetIOError(doserr::DiskWrite, name_);
    return;
  }
  while (put < want) {
    const ssize_t n = pwrite(fd_, record.data() + put, want - put, start + static_cast<off_t>(put));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      SetIOError(doserr::DiskWrite, name_);
      return;
    }
    put += static_cast<std::size_t>(n);
  }
  ++position_;
}

void RecordFile::Close() {
  if (!IsOpen()) {
    SetIOError(doserr::FileNotOpen, name_);
    return;
  }
  Release();
}

std::uint32_t RecordFile::FileSize() {
  if (!IsOpen()) {
    SetIOError(doserr::FileNotOpen, name_);
    return 0;
  }
  struct stat st {};
  if (fstat(fd_, &st) != 0) {
    SetIOError(doserr::DiskRead, name_);
    return 0;
  }
  if (recordSize_ == 0) {
    return 0;
  }
  const auto records = static_cast<std::uint64_t>(st.st_size) / recordSize_;
  return records > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(records);
}

FileWitness::~FileWitness() {
  if (fd_ >= 0) close(fd_);
}

FileWitness::FileWitness(FileWitness&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      contentsKnown_(std::exchange(other.contentsKnown_, false)),
      contents_(std::move(other.contents_)) {}

FileWitness& FileWitness::operator=(FileWitness&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    contentsKnown_ = std::exchange(other.contentsKnown_, false);
    contents_ = std::move(other.contents_);
  }
  return *this;
}

namespace {

// Up to size bytes from the start of the file; false when the read fails.
bool ReadStart(int fd, std::size_t size, std::vector<std::uint8_t>& bytes) {
  bytes.assign(size, 0);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = pread(fd, bytes.data() + got, size - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return true;
}

}  // namespace

bool FileWitness::StillHolds(const RecordFile& file) const {
  if (!contentsKnown_ || file.fd_ < 0) return true;
  // A short record that has grown since is no longer what was read either;
  // what lies beyond the first record is not the door's to look at.
  std::vector<std::uint8_t> now;
  return ReadStart(file.fd_, file.recordSize_, now) && now == contents_;
}

bool FileWitness::Sees(const RecordFile& file) const {
  struct stat seen {};
  struct stat now {};
  return fd_ >= 0 && file.fd_ >= 0 && fstat(fd_, &seen) == 0 && fstat(file.fd_, &now) == 0 &&
         seen.st_dev == now.st_dev && seen.st_ino == now.st_ino;
}

FileWitness RecordFile::Witness() const {
  FileWitness witness;
  if (fd_ < 0) return witness;
  // A description of its own, through the handle's own link in /proc: a
  // duplicate of the handle would share its sharing locks and keep them
  // after the close.
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  witness.fd_ = open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  // Through the handle, under the sharing it holds: what the reads of this
  // open will find.
  witness.contentsKnown_ = ReadStart(fd_, recordSize_, witness.contents_);
  return witness;
}

}  // namespace platform
