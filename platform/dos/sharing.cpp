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
// A directory, or anything else that is not a plain file, is refused with
// access denied (5), as DOS refuses to open a directory.
#include "platform/dos/sharing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/base/signals.h"
#include "platform/dos/file.h"
#include "platform/dos/name.h"
#include "platform/dos/run_log.h"
#include "platform/dos/runtime.h"

namespace platform {

namespace {

// DOS's default is 3 retries a tick apart; a Linux host rewrites a file in
// a few milliseconds but may be descheduled, so the wait is longer in all
// (200 ms) and finer grained, and still short against the kit's own 21
// attempts.
constexpr int kSharingRetries = 10;
constexpr std::uint32_t kSharingRetryDelayMs = 20;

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

// The markers an open holds for its own properties, and beside each the
// marker whose holders refuse it: its mode (compatibility or a sharing
// mode), its access and what it denies, seen from both sides.
struct SharingMarkers {
  Marker own[5];
  int nOwn = 0;
  Marker refusing[5];
  int nRefusing = 0;

  void Add(Marker held, Marker refusedBy) {
    own[nOwn++] = held;
    refusing[nRefusing++] = refusedBy;
  }
};

SharingMarkers MarkersOf(const OpenRequest& rq) {
  const bool compat = rq.sharing == share::Compatibility;
  const bool deniesRead = rq.sharing == share::DenyAll || rq.sharing == share::DenyRead;
  const bool deniesWrite = rq.sharing == share::DenyAll || rq.sharing == share::DenyWrite;
  SharingMarkers m;
  m.Add(compat ? Compatibility : SharingMode, compat ? SharingMode : Compatibility);
  if (rq.read) m.Add(HoldsRead, DeniesRead);
  if (rq.write) m.Add(HoldsWrite, DeniesWrite);
  if (deniesRead) m.Add(DeniesRead, HoldsRead);
  if (deniesWrite) m.Add(DeniesWrite, HoldsWrite);
  return m;
}

// Takes a shared lock on the marker for fd's open description: 0, or the
// errno of the refusal.
int HoldMarker(int fd, Marker m) {
  flock fl = MarkerLock(F_RDLCK, m);
  while (fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

// Whether another open description holds the marker: the question for an
// exclusive lock finds any lock held there but our own. 0, or the errno of
// the question.
int MarkerHeldByOther(int fd, Marker m, bool& other) {
  flock fl = MarkerLock(F_WRLCK, m);
  while (fcntl(fd, F_OFD_GETLK, &fl) != 0) {
    if (errno != EINTR) {
      return errno;
    }
  }
  other = fl.l_type != F_UNLCK;
  return 0;
}

// Takes the markers of the request's own properties, then looks for another
// open description holding a marker that refuses it.
LockResult TakeSharing(int fd, const OpenRequest& rq) {
  const SharingMarkers m = MarkersOf(rq);
  int err = 0;
  for (int i = 0; err == 0 && i < m.nOwn; ++i) {
    err = HoldMarker(fd, m.own[i]);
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
  for (int i = 0; err == 0 && !other && i < m.nRefusing; ++i) {
    err = MarkerHeldByOther(fd, m.refusing[i], other);
  }
  if (err != 0 || other) {
    return LockResult::Refused;
  }
  return LockResult::Held;
}

}  // namespace

namespace {

std::uint16_t OpenResolved(std::string_view dosName, const OpenRequest& rq, int& fd,
                           std::string& path, bool& shared) {
  fd = -1;
  shared = false;
  std::uint16_t error = 0;
  path = ResolveDosName(dosName, error);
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
    shared = true;
    return refuse(doserr::AccessDenied);
  }
  fd = f;
  return 0;
}

}  // namespace

std::uint16_t OpenDosFile(std::string_view dosName, const OpenRequest& rq, int& fd) {
  std::string path;
  bool shared = false;
  std::uint16_t error = OpenResolved(dosName, rq, fd, path, shared);
  // DOS does not report a sharing violation at the first refusal: it waits
  // and tries again (its sharing retry count and delay), so a file another
  // node or the host holds for a moment is simply waited out. Only the
  // sharing refusal is retried; a read-only file or a missing one is as
  // final on the second try as on the first. A signal to end is taken at
  // the wait as at any idle point of the program (the door's run ends
  // there); when the program goes on, a signal that comes while the open
  // waits ends the waiting at once, and after a second signal the program
  // waits for nothing (the records it still writes back are tried once).
  const int signalsBefore = EndSignalCount();
  for (int retry = 1; shared && retry <= kSharingRetries; ++retry) {
    if (EndSignalCount() != 0) {
      SignalAtWait();
    }
    const int signals = EndSignalCount();
    if (signals != signalsBefore || signals >= 2) {
      break;
    }
    // The run's line counts the waits and names the file last waited for,
    // so a sysop sees which file the nodes fight over.
    NoteRun("sharing_waits",
            std::to_string(std::strtol(RunNote("sharing_waits").c_str(), nullptr, 10) + 1));
    NoteRun("sharing_waited", dosName);
    if (RunLogDebug()) {
      NoteRunDebug("sharing wait " + std::string(dosName) + " retry " + std::to_string(retry) +
                   " of " + std::to_string(kSharingRetries));
    }
    SleepMilliseconds(kSharingRetryDelayMs);
    if (EndSignalCount() != signalsBefore) {
      SignalAtWait();
      break;
    }
    error = OpenResolved(dosName, rq, fd, path, shared);
  }
  if (RunLogDebug()) {
    NoteRunDebug("open " + std::string(dosName) + " -> " + path +
                 (rq.read && rq.write ? " read-write"
                  : rq.write          ? " write"
                                      : " read") +
                 " sharing=" + std::to_string(rq.sharing) +
                 (error == 0 ? " ok" : " error=" + std::to_string(error)));
  }
  return error;
}

}  // namespace platform
