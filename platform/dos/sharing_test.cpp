// Sharing modes between two opens of one process and between processes, as
// SHARE refuses them.
#include "platform/dos/sharing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/base/signals.h"

#include "platform/dos/dos_file_fixture.h"
#include "platform/dos/record_file.h"
#include "platform/dos/run_log.h"
#include "platform/dos/runtime.h"
#include "platform/dos/text_file.h"

namespace platform {
namespace {

// An open of the shared file: a record file with an open mode, or a text file.
constexpr int kText = -1;

struct Opener {
  RecordFile record;
  TextFile text;
  bool Open(int mode) {
    if (mode == kText) {
      text.Assign("shared.dat");
      text.Reset();
    } else {
      SetFileModeByte(static_cast<std::uint8_t>(mode));
      record.Assign("shared.dat");
      record.Reset(1);
    }
    const std::uint16_t code = IOResult();
    EXPECT_TRUE(code == 0 || code == 5) << code;
    return code == 0;
  }
  void Close(int mode) {
    if (mode == kText) {
      text.Close();
    } else {
      record.Close();
    }
    EXPECT_EQ(IOResult(), 0);
  }
};

std::string ModeName(int mode) {
  if (mode == kText) {
    return "text";
  }
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02Xh", mode);
  return buf;
}

struct SharingCase {
  int first;
  int second;
  bool conflict;
};

// Access in the low digit (0 read, 1 write, 2 both), sharing in the high one
// (0 compatibility, 1 deny all, 2 deny write, 3 deny read, 4 deny none).
const SharingCase kSharingCases[] = {
    // Compatibility opens never refuse each other.
    {0x02, 0x02, false},
    {0x00, 0x02, false},
    {0x00, 0x00, false},
    {kText, 0x02, false},
    {kText, kText, false},
    // Compatibility against a sharing mode, either way round.
    {0x02, 0x42, true},
    {0x40, 0x00, true},
    {kText, 0x40, true},
    {kText, 0x22, true},
    // Deny all refuses every access, and cannot join any open.
    {0x12, 0x40, true},
    {0x10, 0x40, true},
    {0x10, 0x41, true},
    {0x12, 0x12, true},
    {0x42, 0x12, true},
    {0x40, 0x10, true},
    // Deny none lets everything in.
    {0x42, 0x42, false},
    {0x40, 0x41, false},
    // Deny write: readers may join, writers may not.
    {0x22, 0x22, true},
    {0x22, 0x40, false},
    {0x22, 0x42, true},
    {0x20, 0x20, false},
    {0x20, 0x40, false},
    {0x20, 0x41, true},
    {0x20, 0x42, true},
    {0x41, 0x20, true},
    // Deny read: writers may join, readers may not.
    {0x30, 0x40, true},
    {0x30, 0x41, false},
    {0x31, 0x41, false},
    {0x31, 0x32, true},
    {0x40, 0x31, true},
    {0x42, 0x31, true},
    {0x30, 0x30, true},
    {0x31, 0x31, false},
    {0x31, 0x21, true},
};

// A refused open waits and tries again; these tests look at who refuses
// whom, not at the wait, so the waits take no time.
class SharingTest : public DosFileTest {
 protected:
  void SetUp() override {
    DosFileTest::SetUp();
    SetSleepHook([](std::uint32_t) {});
  }
  void TearDown() override {
    SetSleepHook(nullptr);
    DosFileTest::TearDown();
  }
};

// Two opens of one process conflict as two DOS handles do, in either order.
TEST_F(SharingTest, SharingWithinOneProcess) {
  Put("shared.dat", "S");
  for (const auto& c : kSharingCases) {
    for (const bool swapped : {false, true}) {
      const int a = swapped ? c.second : c.first;
      const int b = swapped ? c.first : c.second;
      SCOPED_TRACE(ModeName(a) + " then " + ModeName(b));
      Opener first, second;
      ASSERT_TRUE(first.Open(a));
      EXPECT_EQ(second.Open(b), !c.conflict);
      if (!c.conflict) {
        second.Close(b);
      }
      // The refused open left nothing behind: with the first closed, it works.
      first.Close(a);
      EXPECT_TRUE(second.Open(b));
      second.Close(b);
    }
  }
}

// A child process holds the file open in one mode until told to close it.
class Holder {
 public:
  explicit Holder(int mode) {
    if (pipe(toChild_) != 0 || pipe(fromChild_) != 0) {
      std::abort();
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(toChild_[1]);
      close(fromChild_[0]);
      Opener o;
      const char opened = o.Open(mode) ? '1' : '0';
      (void)!write(fromChild_[1], &opened, 1);
      char go = 0;
      (void)!read(toChild_[0], &go, 1);
      if (opened == '1') {
        o.Close(mode);
      }
      _exit(0);
    }
    close(toChild_[0]);
    close(fromChild_[1]);
  }
  // Waits until the child has tried its open.
  bool Opened() {
    if (!asked_) {
      char opened = 0;
      opened_ = read(fromChild_[0], &opened, 1) == 1 && opened == '1';
      asked_ = true;
    }
    return opened_;
  }
  // Lets the child close the file and waits until it has ended.
  void Release() {
    if (pid_ <= 0) {
      return;
    }
    const char go = 'g';
    (void)!write(toChild_[1], &go, 1);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    close(toChild_[1]);
    close(fromChild_[0]);
  }
  ~Holder() { Release(); }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

 private:
  int toChild_[2] = {-1, -1};
  int fromChild_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool asked_ = false;
  bool opened_ = false;
};

TEST_F(SharingTest, SharingBetweenProcesses) {
  Put("shared.dat", "S");
  const SharingCase cases[] = {
      {0x12, 0x42, true},   {0x12, 0x00, true},  {0x12, kText, true}, {0x22, 0x22, true},
      {0x22, 0x40, false},  {0x20, 0x20, false}, {0x22, 0x20, true},  {0x20, 0x22, true},
      {0x02, 0x02, false},  {0x02, 0x42, true},  {0x42, 0x02, true},  {kText, 0x12, true},
      {kText, 0x02, false}, {0x40, 0x40, false}, {0x32, 0x40, true},  {0x31, kText, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("other process " + ModeName(c.first) + ", this one " + ModeName(c.second));
    Holder other(c.first);
    ASSERT_TRUE(other.Opened());
    Opener mine;
    EXPECT_EQ(mine.Open(c.second), !c.conflict);
    if (!c.conflict) {
      mine.Close(c.second);
    }
    other.Release();
    EXPECT_TRUE(mine.Open(c.second));
    mine.Close(c.second);
  }
}

TEST_F(SharingTest, RacingDenyAllOpensNeverBothSucceed) {
  Put("shared.dat", "S");
  for (int round = 0; round < 20; ++round) {
    Holder a(0x12);
    Holder b(0x12);
    EXPECT_FALSE(a.Opened() && b.Opened()) << "round " << round;
  }
}

// What an open of the shared file did while another process held it.
struct Waited {
  std::uint16_t code = 0;
  int waits = 0;
  std::uint32_t milliseconds = 0;
  std::string noted;  // the run's count of sharing waits
};

constexpr int kNobody = -2;

// Opens the shared file in mode while another process holds it in held (or
// nobody does), on a sleep hook that counts the waits; the holder lets go
// at wait releaseAt (0: never), and SIGTERM comes at wait signalAt (0:
// never), after signalsBefore signals came before the open.
Waited OpenWhileHeld(int held, int mode, int releaseAt, int signalAt = 0, int signalsBefore = 0) {
  std::optional<Holder> other;
  if (held != kNobody) {
    other.emplace(held);
    EXPECT_TRUE(other->Opened());
  }
  Waited w;
  RunProgram({"kelvarin"}, [&] {
    StartRunLog({});
    CatchEndSignals();
    for (int i = 0; i < signalsBefore; ++i) std::raise(SIGTERM);
    SetSleepHook([&](std::uint32_t ms) {
      ++w.waits;
      w.milliseconds += ms;
      if (w.waits == releaseAt) other->Release();
      if (w.waits == signalAt) std::raise(SIGTERM);
    });
    SetFileModeByte(static_cast<std::uint8_t>(mode));
    RecordFile f;
    f.Assign("shared.dat");
    f.Reset(1);
    w.code = IOResult();
    f.Close();
    IOResult();
    w.noted = RunNote("sharing_waits");
    SetSleepHook(nullptr);
    ReleaseEndSignals();
    ForgetEndSignals();
  });
  return w;
}

struct RetryCase {
  const char* what;
  int held;
  int mode;
  int releaseAt;
  std::uint16_t code;
  int waits;
};

// DOS waits a refused open out: ten more tries, 20 ms apart, before it
// reports the sharing violation.
const RetryCase kRetryCases[] = {
    {"no conflict, no wait", 0x22, 0x40, 0, 0, 0},
    {"nobody holds it", kNobody, 0x22, 0, 0, 0},
    {"let go during the first wait", 0x12, 0x22, 1, 0, 1},
    {"let go during the fifth wait", 0x22, 0x22, 5, 0, 5},
    {"let go during the last wait", 0x12, 0x40, 10, 0, 10},
    {"held for longer", 0x12, 0x22, 0, 5, 10},
    {"held for longer, a text-style read", 0x12, 0x00, 0, 5, 10},
};

TEST_F(DosFileTest, ASharingRefusalIsWaitedOut) {
  Put("shared.dat", "S");
  for (const auto& c : kRetryCases) {
    SCOPED_TRACE(c.what);
    const Waited w = OpenWhileHeld(c.held, c.mode, c.releaseAt);
    EXPECT_EQ(w.code, c.code);
    EXPECT_EQ(w.waits, c.waits);
    EXPECT_EQ(w.milliseconds, 20u * static_cast<std::uint32_t>(c.waits));
    EXPECT_EQ(w.noted, c.waits == 0 ? "" : std::to_string(c.waits));
  }
}

// Only sharing is waited for: a read-only file or a missing one is refused
// at the first try, as DOS refuses it.
TEST_F(DosFileTest, OtherRefusalsAreNotRetried) {
  Put("shared.dat", "S");
  MakeReadOnly("shared.dat");
  const Waited readOnly = OpenWhileHeld(kNobody, 0x22, 0);
  EXPECT_EQ(readOnly.code, 5);
  EXPECT_EQ(readOnly.waits, 0);
  chmod("shared.dat", 0644);
  std::remove("shared.dat");
  const Waited missing = OpenWhileHeld(kNobody, 0x22, 0);
  EXPECT_EQ(missing.code, 2);
  EXPECT_EQ(missing.waits, 0);
}

struct SignalCase {
  const char* what;
  int signalsBefore;
  int signalAt;
  int releaseAt;
  std::uint16_t code;
  int waits;
};

const SignalCase kSignalCases[] = {
    // The run is to end: the open gives up at once and the door moves on.
    {"a signal during the first wait", 0, 1, 0, 5, 1},
    {"a signal during the fourth wait", 0, 4, 0, 5, 4},
    // After one signal the records are still written back, so an open then
    // waits as any other; a second signal during it ends the waiting.
    {"after a signal, waited out", 1, 0, 3, 0, 3},
    {"after a signal, a second one", 1, 2, 0, 5, 2},
    // After two signals nothing is waited for.
    {"after two signals", 2, 0, 1, 5, 0},
};

TEST_F(DosFileTest, ASignalEndsTheSharingWait) {
  Put("shared.dat", "S");
  for (const auto& c : kSignalCases) {
    SCOPED_TRACE(c.what);
    const Waited w = OpenWhileHeld(0x12, 0x22, c.releaseAt, c.signalAt, c.signalsBefore);
    EXPECT_EQ(w.code, c.code);
    EXPECT_EQ(w.waits, c.waits);
  }
}

// A signal to end at the wait is the program's to take, as at its idle
// points: a door's run ends there, before the open's waits run out.
TEST_F(DosFileTest, AtTheWaitASignalIsTheProgramsToTake) {
  Put("shared.dat", "S");
  Holder other(0x12);
  ASSERT_TRUE(other.Opened());
  int waits = 0;
  bool afterwards = false;
  const int code = RunProgram({"kelvarin"}, [&] {
    CatchEndSignals();
    SetSignalAtWait([] { Halt(99); });
    SetSleepHook([&](std::uint32_t) {
      if (++waits == 2) std::raise(SIGTERM);
    });
    SetFileModeByte(0x22);
    RecordFile f;
    f.Assign("shared.dat");
    f.Reset(1);
    afterwards = true;
  });
  SetSleepHook(nullptr);
  ReleaseEndSignals();
  ForgetEndSignals();
  EXPECT_EQ(code, 99);
  EXPECT_FALSE(afterwards);
  EXPECT_EQ(waits, 2);
}

}  // namespace
}  // namespace platform
