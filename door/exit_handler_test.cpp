#include "door/exit_handler.h"

#include <fcntl.h>

#include <csignal>
#include <fstream>
#include <optional>

#include "comm/driver_table.h"
#include "door/door_fixture.h"
#include "platform/base/signals.h"
#include "platform/dos/record_file.h"
#include "platform/dos/run_log.h"
#include "platform/pc/fossil_service.h"

namespace door {
namespace {

using ExitTest = DoorNode;

struct ClockCase {
  std::uint16_t startHour, startMinute;
  std::int16_t timeLeft;
  std::uint16_t endHour, endMinute;
  std::int16_t expected;
};

TEST_F(ExitTest, MinutesLeftAcrossMidnightFromAnyHour) {
  const ClockCase cases[] = {
      {23, 50, 60, 0, 10, 40},   {10, 0, 30, 10, 45, -15}, {22, 30, 200, 1, 30, 20},
      {10, 0, 30, 9, 59, -1409}, {12, 0, -3, 12, 0, -3},   {0, 0, 10, 23, 59, -1429},
  };
  for (const auto& c : cases) {
    Flags().StartHour = c.startHour;
    Flags().StartMinute = c.startMinute;
    Flags().TimeLeftAtStart = c.timeLeft;
    SetClock(c.endHour, c.endMinute);
    EXPECT_EQ(MinutesLeft(), c.expected) << c.startHour << ":" << c.startMinute;
  }
}

TEST_F(ExitTest, DropFileBackByteForByteButTimeLeft) {
  WriteHostFiles();
  const std::string before = ReadAll("PCEDOOR.DA0");
  StartClockAt(23, 50);
  EXPECT_EQ(Run({"-L"}, [] { SetClock(0, 10); }), 0);
  std::string after = ReadAll("PCEDOOR.DA0");
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(static_cast<std::uint8_t>(after[1317]), 40);
  EXPECT_EQ(after[1318], 0);
  after[1317] = before[1317];
  EXPECT_EQ(after, before);
  EXPECT_EQ(ReadAll("EXPRESS.CF0"),
            std::string(reinterpret_cast<const char*>(nodeConfig.Bytes().data()),
                        hostfiles::NodeConfigRecord::Size));
  WriteHostFiles();
  Run({"-L", "-T"}, [] { SetClock(1, 0); });
  EXPECT_EQ(ReadAll("PCEDOOR.DA0"), before);
  EXPECT_EQ(platform::FileMode(), 2);
}

// A signal to end ends the run at the next text as a lost carrier does,
// also in local mode and without carrier watch: 99, the records written
// back, the report of the lost carrier; the rest of the run never happens.
TEST_F(ExitTest, ASignalToEndEndsTheRunAsALostCarrierDoes) {
  AttachCom1();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-L"}, std::vector<std::string>{"-C"},
        std::vector<std::string>{}}) {
    SCOPED_TRACE(args.empty() ? "remote" : args[0]);
    WriteHostFiles();
    platform::CatchEndSignals();
    bool afterwards = false;
    StartClockAt(10, 0);
    EXPECT_EQ(Run(args,
                  [&] {
                    SetClock(10, 20);
                    std::raise(SIGTERM);
                    SendText("never shown");
                    afterwards = true;
                  }),
              99);
    platform::ReleaseEndSignals();
    platform::ForgetEndSignals();
    EXPECT_FALSE(afterwards);
    EXPECT_NE(stdout_.find("No carrier..., Exiting with error level 99."), std::string::npos);
    EXPECT_EQ(static_cast<std::uint8_t>(ReadAll("PCEDOOR.DA0")[1317]), 40);  // 60 - 20 minutes
  }
}

// A drop file swapped during the run (for a link to another file, or for a
// new file) is not the one that was read: the caller's record is not written
// over it, and the file the link points at is untouched.
TEST_F(ExitTest, AWriteBackNeverLandsOnAFileSwappedInDuringTheRun) {
  for (const bool link : {true, false}) {
    SCOPED_TRACE(link ? "a link to another file" : "a new file");
    WriteHostFiles();
    const std::string victim(3000, 'v');
    std::ofstream("victim.bin") << victim;
    EXPECT_EQ(Run({"-L"},
                  [link] {
                    fs::remove("PCEDOOR.DA0");
                    if (link) {
                      fs::create_symlink("victim.bin", "PCEDOOR.DA0");
                    } else {
                      std::ofstream("PCEDOOR.DA0") << std::string(1704, 'n');
                    }
                  }),
              0);
    EXPECT_EQ(ReadAll("victim.bin"), victim);
    if (!link) {
      EXPECT_EQ(ReadAll("PCEDOOR.DA0"), std::string(1704, 'n'));
    }
    fs::remove("PCEDOOR.DA0");
    fs::remove("victim.bin");
  }
}

// A full disk or a file made read-only during the run, at the write-back:
// no record is ever torn (each file is what was read, or the new record
// whole), the log says for each record that it was written or why not, and
// the run ends with a defined code: 101 from a failed write or flush, with
// the run time's message; 0 when a read-only file is left as it was.
TEST_F(ExitTest, AFullDiskOrAReadOnlyFileAtTheWriteBack) {
  struct Case {
    const char* what;
    std::optional<platform::DiskFull> full;
    const char* readOnly;  // made read-only during the run
    int code;
    const char* message;  // the run time's, on standard output
    const char* dropfile;
    const char* config;
  };
  const Case cases[] = {
      {"the drop file finds the disk full", platform::DiskFull{0, false}, nullptr, 101,
       "Runtime error 101 at 0002:0310.", "not written: the write failed",
       "not written: the run ended at the drop file's write-back"},
      {"the node configuration finds it full", platform::DiskFull{1, false}, nullptr, 101,
       "Runtime error 101 at 0002:0330.", "written", "not written: the write failed"},
      {"the drop file's flush finds it full", platform::DiskFull{0, true}, nullptr, 101,
       "Runtime error 101 at 0002:0318.", "not written: the write failed",
       "not written: the run ended at the drop file's write-back"},
      {"a read-only drop file", std::nullopt, "PCEDOOR.DA0", 0, nullptr,
       "not written: it became read-only", "written"},
      {"a read-only node configuration", std::nullopt, "EXPRESS.CF0", 0, nullptr, "written",
       "not written: it became read-only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteHostFiles();
    const std::string info = ReadAll("PCEDOOR.DA0");
    const std::string config = ReadAll("EXPRESS.CF0");
    // The drop file as it is written back: 20 minutes gone.
    std::string newInfo = info;
    newInfo[1317] = 40;
    fs::remove("run.log");
    const int code = Run({"-L"}, [&] {
      platform::StartRunLog({::open("run.log", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600),
                             true, false, false, "run.log"});
      SetClock(10, 20);
      if (c.full) platform::SetDiskFull(*c.full);
      if (c.readOnly) fs::permissions(c.readOnly, fs::perms::owner_read);
    });
    platform::ClearDiskFull();
    EXPECT_EQ(code, c.code);
    if (c.message) {
      EXPECT_NE(stdout_.find(c.message), std::string::npos) << stdout_;
    }
    const std::string log = ReadAll("run.log");
    const auto note = [](const char* key, const std::string& value) {
      return " " + std::string(key) + "=" + (value == "written" ? value + " " : "\"" + value);
    };
    EXPECT_NE(log.find(note("dropfile", c.dropfile)), std::string::npos) << log;
    EXPECT_NE(log.find(note("config", c.config)), std::string::npos) << log;
    if (c.message) {
      EXPECT_NE(log.find(" end=\"run-time error\" error=101 "), std::string::npos) << log;
    }
    const std::string infoAfter = ReadAll("PCEDOOR.DA0");
    EXPECT_TRUE(infoAfter == info || infoAfter == newInfo);
    EXPECT_EQ(infoAfter == newInfo,
              std::string(c.dropfile) == "written" || (c.full && c.full->atSync));
    EXPECT_EQ(ReadAll("EXPRESS.CF0"), config);
    for (const char* name : {"PCEDOOR.DA0", "EXPRESS.CF0"}) {
      fs::permissions(name, fs::perms::owner_read | fs::perms::owner_write);
    }
  }
}

struct ErrorLineCase {
  std::uint8_t number;
  const char* line;
};

TEST_F(ExitTest, RuntimeErrorLines) {
  const ErrorLineCase cases[] = {
      {103, "  I/O ERROR: File not open at 0002:0310"},
      {2, "  DOS ERROR: File not found at 0002:0310"},
      {99, "  DOS ERROR: Unkown. at 0002:0310"},
      {162, "  CRITICAL ERROR: Hardware failure at 0002:0310"},
      {203, "  FATAL ERROR: Heap overflow (Not enough memory to run) at 0002:0310"},
      {0, "  UNKNOWN ERROR: Unkown. at 0002:0310"},
      {250, "  UNKNOWN ERROR: Unkown. at 0002:0310"},
  };
  for (const auto& c : cases) {
    std::string local;
    Run({}, [&] {
      SetLocalWriteObserver([&local](std::string_view t) { local += t; });
      try {
        platform::RunError(1, exit_address::DoorInfoWrite);
      } catch (...) {
        RuntimeErrorLine(c.number);
        SetLocalWriteObserver(nullptr);
        throw;
      }
    });
    EXPECT_EQ(local, std::string(c.line) + "\r\n");
  }
}

TEST_F(ExitTest, RunTimeErrorIsReportedToBothAndEndsWith0) {
  AttachCom1();
  WriteHostFiles();
  std::string local;
  const int code = Run({}, [&] {
    SetLocalWriteObserver([&local](std::string_view t) { local += t; });
    platform::RunError(103, platform::CodeAddress{0x0001, 0x01A5});
  });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(platform::ErrorState().addressSet);
  EXPECT_EQ(stdout_.find("Runtime error"), std::string::npos);
  const std::string rule(65, '\xC4');
  const std::string expected =
      "\x1b[0;37m\x1b[40m\x1b[2J\r\n\r\n\r\n  * ZELTRA has trapped a runtime error.\r\n\r\n"
      "  This is NOT a ZELTRA error, ZELTRA is just reporting the error so\r\n"
      "  you may inform the author of the error or take precautions not to\r\n"
      "  let an error in a door ruine your bbs.\r\n\r\n"
      "  " +
      std::string(7, '\xC4') + "[ ERROR INFORMATION ]" + std::string(37, '\xC4') +
      "\r\n  I/O ERROR: File not open at 0001:01A5\r\n  " + rule + "\r\n\r\n\r\n";
  EXPECT_EQ(local, expected);
  EXPECT_EQ(caller.SentText(), expected);
  EXPECT_TRUE(ScreenShows("  I/O ERROR: File not open at 0001:01A5"));
}

TEST_F(ExitTest, CarrierLostDuringTheReportEndsWith99AndNoMessage) {
  AttachCom1();
  WriteHostFiles();
  const int code = Run({}, [&] {
    caller.SetCarrier(false);
    platform::RunError(103, platform::CodeAddress{0x0001, 0x01A5});
  });
  EXPECT_EQ(code, 99);
  EXPECT_EQ(stdout_, "No carrier..., Exiting with error level 99.\r\n");
  EXPECT_EQ(comm::OpenPortTable()[1], nullptr);  // the serial layer's step closed it
}

// 5000 bytes wait in the ring at 2400 bps (about 21 s): all of them reach the
// caller before the port closes, and the door gave its time away meanwhile.
TEST_F(ExitTest, SlowLineIsDrainedWholeWhileCarrierStays) {
  AttachCom1(/*paced=*/true);
  WriteHostFiles();
  const std::string text(250, 'z');
  Run({}, [&] {
    comm::Drivers().SetLineParams(Flags().DoorPort, 2400, 0, 8, 1);
    for (int i = 0; i < 20; ++i) SendText(text);
  });
  EXPECT_EQ(caller.Sent().size(), 5000u);
}

// The whole screen fits in the ring, so the caller hangs up while the exit
// drains it: the caller did not get it, and the host hears 99, as from a
// carrier lost while sending. A caller who stays to the end gives 0.
TEST_F(ExitTest, HangingUpWhileTheRingDrainsEndsWith99) {
  for (const bool hangUp : {true, false}) {
    SCOPED_TRACE(hangUp);
    AttachCom1(/*paced=*/true);
    caller.ClearSent();
    caller.SetCarrier(true);
    WriteHostFiles();
    std::size_t sent = 0;
    caller.OnTransmit([&](std::uint8_t) {
      if (++sent == 100 && hangUp) caller.SetCarrier(false);
    });
    const int code = Run({}, [&] {
      comm::Drivers().SetLineParams(Flags().DoorPort, 2400, 0, 8, 1);
      SendText(std::string(250, 'z'));
    });
    EXPECT_EQ(code, hangUp ? 99 : 0);
    EXPECT_EQ(stdout_.find("No carrier..., Exiting with error level 99.") != std::string::npos,
              hangUp);
    EXPECT_EQ(comm::OpenPortTable()[1], nullptr);  // closed all the same
  }
}

// A signal while the exit drains the ring: the caller gets about a second
// more, and what it has not taken by then makes the end the host hears 99,
// with end=signal, while the rest of the exit (the close, the screen) still
// happens. A signal once everything has left changes nothing.
TEST_F(ExitTest, ASignalDuringTheDrainEndsWith99WhenTheCallerHasNotGotItAll) {
  for (const bool early : {true, false}) {
    SCOPED_TRACE(early ? "while bytes wait" : "after the last byte");
    AttachCom1(/*paced=*/true);
    caller.ClearSent();
    WriteHostFiles();
    const std::size_t total = 2000;
    std::size_t sent = 0;
    caller.OnTransmit([&](std::uint8_t) {
      if (++sent == (early ? 10 : total)) std::raise(SIGTERM);
    });
    platform::CatchEndSignals();
    fs::remove("run.log");
    const int code = Run({}, [&] {
      platform::StartRunLog({::open("run.log", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600),
                             true, false, false, "run.log"});
      comm::Drivers().SetLineParams(Flags().DoorPort, 2400, 0, 8, 1);
      for (std::size_t at = 0; at < total; at += 250) SendText(std::string(250, 'z'));
      // The whole text waits in the ring: the signal comes in the drain.
      EXPECT_LT(sent, 10u);
      platform::NoteRun("end", "normal");
    });
    platform::ReleaseEndSignals();
    platform::ForgetEndSignals();
    const std::string log = ReadAll("run.log");
    EXPECT_EQ(code, early ? 99 : 0) << log;
    EXPECT_EQ(caller.Sent().size() < total, early);
    EXPECT_NE(log.find(early ? " end=signal signal=SIGTERM " : " end=normal "), std::string::npos)
        << log;
    EXPECT_EQ(comm::OpenPortTable()[1], nullptr);  // closed all the same
    EXPECT_EQ(platform::Screen().CursorShape(), 0x0607);
  }
}

// A FOSSIL keeps its transmit buffer to itself: the drain follows the
// driver's own count, so the whole screen leaves before the close through
// the FOSSIL too.
TEST_F(ExitTest, SlowLineIsDrainedWholeThroughAFossil) {
  AttachCom1(/*paced=*/true);
  platform::FossilService fossil(m, {platform::FossilPortSetup{}});
  hostfiles::WriteByte(doorInfo.Data(), hostfiles::DoorInfoRecord::Offsets::CommType, 3);
  WriteHostFiles();
  std::string text;
  for (int i = 0; i < 3000; ++i) text.push_back(static_cast<char>('a' + i % 26));
  Run({}, [&] {
    comm::Drivers().SetLineParams(Flags().DoorPort, 2400, 0, 8, 1);
    for (std::size_t at = 0; at < text.size(); at += 250) SendText(text.substr(at, 250));
  });
  EXPECT_EQ(std::string(caller.Sent().begin(), caller.Sent().end()), text);
}

// The ring empties into the chip's 16-byte transmit FIFO; the close then
// switches the FIFO off, which empties it. What the FIFO and the shift
// register hold when the ring runs dry is waited for too, whatever the size
// of the last piece the ring handed over.
TEST_F(ExitTest, WhatTheChipStillHoldsLeavesBeforeTheClose) {
  for (const std::int32_t baud : {2400, 300}) {
    for (const std::size_t length : {1u, 2u, 15u, 16u, 17u, 40u, 255u}) {
      SCOPED_TRACE(testing::Message() << baud << " bps, " << length);
      AttachCom1(/*paced=*/true);
      caller.ClearSent();
      WriteHostFiles();
      std::string text;
      for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char>('a' + i % 26));
      Run({}, [&] {
        comm::Drivers().SetLineParams(Flags().DoorPort, baud, 0, 8, 1);
        SendText(text);
      });
      EXPECT_EQ(std::string(caller.Sent().begin(), caller.Sent().end()), text);
    }
  }
}

TEST_F(ExitTest, DrainGivesUpOnALineThatStopsMoving) {
  AttachCom1();
  WriteHostFiles();
  Run({}, [&] {
    caller.SetCts(false);
    SendText("never");
  });
  EXPECT_EQ(caller.Sent().size(), 0u);
  EXPECT_EQ(comm::OpenPortTable()[1], nullptr);
}

TEST_F(ExitTest, CarrierDroppingWhileWaitingForRoomEndsWith99) {
  AttachCom1();
  WriteHostFiles();
  const int code = Run({}, [&] {
    caller.SetCts(false);  // nothing leaves: the ring fills up
    const std::string text(250, 'y');
    caller.OnTransmit([](std::uint8_t) {});
    for (int i = 0; i < 20; ++i) SendText(text);
    // The ring is full; the next character waits for room that never comes.
    m.AdvanceTime(platform::NsPerSecond);
    caller.SetCarrier(false);
    SendChar('!');
  });
  EXPECT_EQ(code, 99);
  EXPECT_EQ(stdout_, "No carrier..., Exiting with error level 99.\r\n");
}

TEST_F(ExitTest, LockedForAllAttemptsIsNotWrittenAndTheOtherIs) {
  WriteHostFiles();
  const std::string info = ReadAll("PCEDOOR.DA0");
  const std::string config = ReadAll("EXPRESS.CF0");
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t holder = -1;
  fs::remove("run.log");
  const int code = Run({"-L"}, [&] {
    platform::StartRunLog({::open("run.log", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600), true,
                           false, false, "run.log"});
    // Between the door's read and its write-back another node takes the
    // drop file with all sharing denied.
    holder = fork();
    if (holder == 0) {
      platform::SetFileModeByte(0x12);
      platform::RecordFile file;
      file.Assign("PCEDOOR.DA0");
      file.Reset(1704);
      const char ok = platform::IOResult() == 0 ? 'y' : 'n';
      (void)!write(ready[1], &ok, 1);
      char c;
      (void)!read(release[0], &c, 1);
      _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    SetClock(10, 30);
  });
  (void)!write(release[1], "x", 1);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(ReadAll("PCEDOOR.DA0") == info);  // not written: TimeLeft still 60
  EXPECT_TRUE(ReadAll("EXPRESS.CF0") == config);
  const std::string log = ReadAll("run.log");
  EXPECT_NE(log.find(" dropfile=\"not written: refused 21 opens, held by another program ("),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" config=written "), std::string::npos) << log;
  EXPECT_EQ(KitDoorInfo().TimeLeft(), 30);  // the time step ran all the same
}

// The host (or the sysop's tool) rewrites a host file in place while the
// door runs: the door's copy, read at the start, is the older one, so the
// write-back leaves the file as the host made it and the log says so. The
// same for the one EXPRESS.CF every node shares through a link, and for a
// short record the host has completed. A file that still holds what was
// read is written back as ever.
TEST_F(ExitTest, TheHostsChangeMeanwhileIsKept) {
  struct Case {
    const char* what;
    const char* changed;  // rewritten by the host during the run; nullptr for none
    bool shared;          // EXPRESS.CF0 is a link to the board's EXPRESS.CF
    std::size_t infoSize;
  };
  const Case cases[] = {
      {"nothing changed", nullptr, false, hostfiles::DoorInfoRecord::Size},
      {"the drop file", "PCEDOOR.DA0", false, hostfiles::DoorInfoRecord::Size},
      {"the node configuration", "EXPRESS.CF0", false, hostfiles::DoorInfoRecord::Size},
      {"the shared node configuration", "shared/EXPRESS.CF", true, hostfiles::DoorInfoRecord::Size},
      {"a short drop file completed", "PCEDOOR.DA0", false, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteHostFiles(c.infoSize);
    if (c.shared) {
      fs::create_directories("shared");
      fs::rename("EXPRESS.CF0", "shared/EXPRESS.CF");
      fs::create_symlink("shared/EXPRESS.CF", "EXPRESS.CF0");
    }
    std::string hosts;
    fs::remove("run.log");
    const int code = Run({"-L"}, [&] {
      platform::StartRunLog({::open("run.log", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600),
                             true, false, false, "run.log"});
      SetClock(10, 20);
      if (c.changed == nullptr) return;
      // In place, as the host writes its files: the same file, new bytes.
      hosts = ReadAll(c.changed);
      hosts.resize(std::string(c.changed) == "PCEDOOR.DA0" ? hostfiles::DoorInfoRecord::Size
                                                           : hostfiles::NodeConfigRecord::Size);
      hosts[20] = static_cast<char>(hosts[20] ^ 0x55);
      std::fstream out(c.changed, std::ios::binary | std::ios::in | std::ios::out);
      out.write(hosts.data(), static_cast<std::streamsize>(hosts.size()));
    });
    EXPECT_EQ(code, 0);
    const std::string log = ReadAll("run.log");
    const bool drop = c.changed != nullptr && std::string(c.changed) == "PCEDOOR.DA0";
    const bool config = c.changed != nullptr && !drop;
    if (c.changed != nullptr) {
      EXPECT_TRUE(ReadAll(c.changed) == hosts);
    }
    if (!drop) {
      EXPECT_EQ(static_cast<std::uint8_t>(ReadAll("PCEDOOR.DA0")[1317]), 40);
    }
    if (!config) {
      EXPECT_TRUE(ReadAll("EXPRESS.CF0") ==
                  std::string(reinterpret_cast<const char*>(nodeConfig.Bytes().data()),
                              hostfiles::NodeConfigRecord::Size));
    }
    const std::string kept = " was changed by another program during the run: its bytes are kept";
    EXPECT_EQ(log.find(" dropfile=written ") != std::string::npos, !drop) << log;
    EXPECT_EQ(log.find(" config=written ") != std::string::npos, !config) << log;
    EXPECT_EQ(log.find(kept) != std::string::npos, c.changed != nullptr) << log;
    fs::remove("EXPRESS.CF0");
    fs::remove_all("shared");
  }
}

// ---- the hold at the end ----------------------------------------------------

// What happens during a hold, at a moment of the virtual clock: the idle
// work the door's waits reach (a plain function, so its script is here).
enum class During { Nothing, CallerKey, LocalKey, HangUp, Signal, ClockOn };
struct HoldScript {
  platform::Machine* machine = nullptr;
  platform::LoopbackLink* caller = nullptr;
  platform::TimeNs at = platform::Never;
  During what = During::Nothing;
  bool localKey = false;
};
HoldScript holdScript;

void PlayHoldScript() {
  HoldScript& s = holdScript;
  if (s.machine == nullptr || s.machine->GetClock().Now() < s.at) return;
  s.at = platform::Never;
  switch (s.what) {
    case During::CallerKey:
      s.caller->ScriptReceive("x");
      break;
    case During::LocalKey:
      s.localKey = true;
      break;
    case During::HangUp:
      s.caller->SetCarrier(false);
      break;
    case During::Signal:
      std::raise(SIGTERM);
      break;
    case During::ClockOn: {
      // An hour on the clock of day, while the caller reads.
      platform::FixedMoment later;
      later.time = {11, 20, 0, 0};
      platform::SetFixedClock(later);
      break;
    }
    case During::Nothing:
      break;
  }
}

// The hold keeps the caller's screen up after the drain until a key (the
// caller's, not one typed before the hold; or the sysop's), the time, the
// caller hanging up or a signal; each ends it with the exit code as it stood
// but the signal, which ends it as a signal does. The drop file was written
// back before: the time held is not the caller's.
TEST_F(ExitTest, TheHoldKeepsTheScreenUpUntilAKeyOrItsTime) {
  // The local keyboard: a key once the script says so.
  m.InstallAdapterBios(0x16, platform::FarPointer{0xF000, 0xE82E}, "test.int16",
                       [](platform::Registers& r) {
                         r.zero = !holdScript.localKey;
                         if ((r.ax >> 8) == 0x00) holdScript.localKey = false;
                       });
  m.SetIdleWork(PlayHoldScript);
  struct Case {
    const char* what;
    During during;
    std::uint8_t endCode;  // the run's own end
    int code;
    double fromSeconds, toSeconds;  // how long the hold lasted, on the virtual clock
    const char* hold;
  };
  const Case cases[] = {
      {"the caller's key", During::CallerKey, 0, 0, 3, 3.2, "hold=\"the caller's key\""},
      {"a local key", During::LocalKey, 0, 0, 3, 3.2, "hold=\"a local key\""},
      {"the time", During::Nothing, 0, 0, 10, 10.2, "hold=\"10 s, no key\""},
      {"the time, the clock going on", During::ClockOn, 0, 0, 10, 10.2, "hold=\"10 s, no key\""},
      {"the caller hanging up", During::HangUp, 7, 7, 3, 3.2,
       "hold=\"the caller hung up, after the screen had left\""},
      {"a signal", During::Signal, 0, 99, 3, 3.2, "hold=\"a signal\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AttachCom1();
    caller.SetCarrier(true);
    caller.ClearSent();
    WriteHostFiles();
    fs::remove("run.log");
    platform::CatchEndSignals();
    platform::TimeNs end = 0;
    const int code = Run({}, [&] {
      platform::StartRunLog({::open("run.log", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600),
                             true, false, false, "run.log"});
      SetEndHold(10);
      SetClock(10, 20);
      SendText("the screen");
      // Typed while the screen was drawn: no answer to the hold.
      caller.ScriptReceive("early");
      end = m.GetClock().Now();
      holdScript = {&m, &caller, end + 3 * platform::NsPerSecond, c.during, false};
      if (c.endCode != 0) platform::Halt(c.endCode);
    });
    const double held =
        static_cast<double>(m.GetClock().Now() - end) / static_cast<double>(platform::NsPerSecond);
    holdScript = {};
    platform::ReleaseEndSignals();
    platform::ForgetEndSignals();
    EXPECT_EQ(code, c.code);
    EXPECT_GE(held, c.fromSeconds);
    EXPECT_LT(held, c.toSeconds);
    EXPECT_EQ(caller.SentText(), "the screen");
    const std::string log = ReadAll("run.log");
    EXPECT_NE(log.find(c.hold), std::string::npos) << log;
    EXPECT_EQ(log.find(" end=signal ") != std::string::npos, c.during == During::Signal) << log;
    // 60 minutes less the 20 of the run; nothing of the hour held.
    EXPECT_EQ(static_cast<std::uint8_t>(ReadAll("PCEDOOR.DA0")[1317]), 40);
    EXPECT_EQ(comm::OpenPortTable()[1], nullptr);
  }
}

// Off, the end is as the door has it: no wait, and in local mode (nobody's
// screen to hold) none either.
TEST_F(ExitTest, WithoutTheHoldOrACallerTheDoorEndsAtOnce) {
  for (const bool local : {false, true}) {
    SCOPED_TRACE(local ? "local" : "remote, no hold");
    AttachCom1();
    WriteHostFiles();
    platform::TimeNs end = 0;
    EXPECT_EQ(Run(local ? std::vector<std::string>{"-L"} : std::vector<std::string>{},
                  [&] {
                    if (local) SetEndHold(10);
                    SendText("the screen");
                    end = m.GetClock().Now();
                  }),
              0);
    EXPECT_LT(m.GetClock().Now() - end, platform::NsPerSecond / 2);
  }
}

}  // namespace
}  // namespace door

namespace door {
namespace {

// The local screen is put back as the door found it: the text mode noted at
// start (a 50-line mode set meanwhile goes back to 25 lines), the attribute,
// and the underline cursor through the video BIOS.
TEST_F(DoorNode, TheLocalScreenIsPutBackAsFound) {
  Run({"-L"}, [] {
    EXPECT_EQ(platform::Screen().VideoMode(), platform::TextModeCo80);
    platform::Screen().SetTextMode(platform::TextModeCo80 | platform::TextModeFont8x8);
    platform::Screen().SetCursorShape(0x2000);
    console::CurrentAttribute() = 0x1E;
  });
  EXPECT_EQ(platform::Screen().VideoMode(), platform::TextModeCo80);
  EXPECT_EQ(platform::Screen().Rows(), 25);
  EXPECT_EQ(console::CurrentAttribute(), Flags().SavedTextAttr);
  EXPECT_EQ(Flags().SavedTextAttr, 0x07);
  EXPECT_EQ(platform::Screen().CursorShape(), 0x0607);
}

}  // namespace
}  // namespace door
