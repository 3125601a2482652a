#include "platform/dos/runtime.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/signals.h"

namespace platform {
namespace {

// What the exit steps saw, in order.
std::vector<std::string> ran;
ExitStep firstPrevious = nullptr;
ExitStep secondPrevious = nullptr;

void FirstStep() {
  ran.push_back("first " + std::to_string(ExitCode()));
  SetExitProc(firstPrevious);
}
void SecondStep() {
  ran.push_back("second " + std::to_string(ExitCode()));
  SetExitProc(secondPrevious);
  // A Halt inside a step ends it; the chain goes on with the step made
  // current before, and the new code stands.
  Halt(300);
}

class RunTime : public ::testing::Test {
 protected:
  void SetUp() override { ran.clear(); }
  std::string Output() const { return output_; }
  int Run(const std::vector<std::string>& args, const std::function<void()>& body) {
    return RunProgram(args, [&] {
      SetStandardOutput([this](std::string_view t) { output_ += t; });
      body();
    });
  }
  std::string output_;
};

TEST_F(RunTime, ExitStepsRunNewestFirstAndAHaltInOneGoesOn) {
  const int code = Run({"door"}, [] {
    firstPrevious = ExitProc();
    SetExitProc(FirstStep);
    secondPrevious = ExitProc();
    SetExitProc(SecondStep);
    Halt(7);
  });
  EXPECT_EQ(ran, (std::vector<std::string>{"second 7", "first 300"}));
  EXPECT_EQ(code, 300 & 0xFF);  // the exit code keeps its low 8 bits
  EXPECT_EQ(Output(), "");
}

TEST_F(RunTime, ARunTimeErrorNamesItsNumberAndAddress) {
  const int code = Run({"door"}, [] { RunError(103, CodeAddress{0x0001, 0x01A5}); });
  EXPECT_EQ(code, 103);
  EXPECT_EQ(Output(), "Runtime error 103 at 0001:01A5.\r\n");
  // A step that reports the error itself clears the address: no message.
  const int reported = Run({"door"}, [] {
    firstPrevious = ExitProc();
    SetExitProc([] {
      ClearRuntimeError();
      SetExitProc(firstPrevious);
    });
    RunError(2, CodeAddress{0x0001, 0x0041});
  });
  EXPECT_EQ(reported, 0);
  EXPECT_EQ(Output(), "Runtime error 103 at 0001:01A5.\r\n");
}

TEST_F(RunTime, ThePendingErrorIsTakenOnceAndTestedIntoARunTimeError) {
  const int code = Run({"door"}, [] {
    SetIOError(2);
    EXPECT_EQ(PendingIOError(), 2);
    EXPECT_EQ(IOResult(), 2);
    EXPECT_EQ(IOResult(), 0);
    CheckIO(CodeAddress{0x0001, 0x0010});  // nothing pending: no error
    SetIOError(106);
    CheckIO(CodeAddress{0x0001, 0x0067});
    ADD_FAILURE() << "CheckIO returned with a code pending";
  });
  EXPECT_EQ(code, 106);
  EXPECT_EQ(Output(), "Runtime error 106 at 0001:0067.\r\n");
  EXPECT_EQ(PendingIOError(), 0);
}

TEST_F(RunTime, EachProgramStartsFresh) {
  Run({"door"}, [] {
    SetFileModeByte(0x12);
    SetIOError(5);
    SetExitProc(FirstStep);
    firstPrevious = nullptr;
  });
  Run({"door", "-N3"}, [] {
    EXPECT_EQ(FileMode(), 2);
    EXPECT_EQ(PendingIOError(), 0);
    EXPECT_EQ(ExitProc(), nullptr);
    EXPECT_EQ(ParamCount(), 1);
    EXPECT_EQ(ParamStr(1), "-N3");
    EXPECT_EQ(ParamStr(2), "");
  });
}

TEST_F(RunTime, ParametersAndEnvironmentAreCutAt255) {
  const std::string longText(300, 'x');
  setenv("KELVARIN_TEST_LONG", longText.c_str(), 1);
  Run({"door", longText}, [] {
    EXPECT_EQ(ParamStr(1).Length(), 255u);
    EXPECT_EQ(GetEnv("KELVARIN_TEST_LONG").Length(), 255u);
    EXPECT_TRUE(GetEnv("KELVARIN_TEST_UNSET_NAME").Empty());
  });
  unsetenv("KELVARIN_TEST_LONG");
}

// What one program fixed is gone for the next: each starts on the system
// clock and waits for real.
TEST_F(RunTime, AProgramStartsOnTheSystemClockAndWithoutAnotherOnesWaits) {
  std::vector<std::uint32_t> waits;
  Run({"door"}, [&] {
    FixedMoment moment;
    moment.date = {1985, 3, 1, 5};
    SetFixedClock(moment);
    SetSleepHook([&](std::uint32_t ms) { waits.push_back(ms); });
    SleepMilliseconds(7);
  });
  Run({"door"}, [] {
    EXPECT_NE(GetDate().year, 1985);
    SleepMilliseconds(0);
  });
  EXPECT_EQ(waits, std::vector<std::uint32_t>{7});
}

TEST(DosClock, AFixedMomentIsWhatTheClockReads) {
  FixedMoment moment;
  moment.date = {1994, 1, 8, 6};
  moment.time = {23, 59, 58, 12};
  SetFixedClock(moment);
  EXPECT_EQ(GetDate().year, 1994);
  EXPECT_EQ(GetDate().dayOfWeek, 6);
  EXPECT_EQ(GetTime().hour, 23);
  EXPECT_EQ(GetTime().second, 58);
  ClearFixedClock();
  const DosTime now = GetTime();
  EXPECT_LE(now.hour, 23);
  EXPECT_LE(now.second, 59);
}

// A real wait wakes for an ending signal: a ten-minute Delay returns as soon
// as SIGTERM comes. The signal is sent again and again until the wait has
// returned, since one sent before the wait began is not the wait's to see;
// were the wait blind to signals, the test would sit out the wait and
// fail by the test time-out (two minutes).
TEST_F(RunTime, ARealWaitWakesForASignal) {
  CatchEndSignals();
  std::atomic<bool> returned{false};
  const pthread_t sleeper = pthread_self();
  std::thread sender([&] {
    while (!returned) {
      pthread_kill(sleeper, SIGTERM);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  SleepMilliseconds(600000);
  returned = true;
  sender.join();
  EXPECT_GE(EndSignalCount(), 1);
  ReleaseEndSignals();
  ForgetEndSignals();
}

}  // namespace
}  // namespace platform
