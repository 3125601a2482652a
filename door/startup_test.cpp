#include "door/startup.h"

#include "door/door_fixture.h"
#include "door/host_file.h"
#include "platform/dos/run_log.h"

namespace door {
namespace {

using StartUpTest = DoorNode;

struct SwitchCase {
  std::vector<std::string> args;
  int code;
  std::uint8_t node;
  bool local;
  bool help;
};

// Every run here finds no host files (or only those the case writes), so it
// stays local and needs no port.
TEST_F(StartUpTest, Switches) {
  const char* report =
      "\r\nZELTRA 2.67: Abnormal termination.\r\nERROR #2 Invalid or missing value in -N:x. "
      "\"x\" should be 0..9\r\n\r\nUse /? or -? for help with command line switches...\r\n\r\n";
  const SwitchCase cases[] = {
      {{}, 0, 0, true, false},
      {{"-N5", "-L"}, 0, 5, true, false},
      {{"/n7"}, 0, 7, true, false},
      {{"-N"}, 0, 0, true, false},
      {{"-Nx"}, 0, 0, true, false},
      {{"-N12"}, 2, 0, true, false},
      {{"5"}, 2, 0, true, false},
      {{"-"}, 2, 0, true, false},
      {{"-?", "5"}, 0, 0, true, true},
      {{"5", "-?"}, 2, 0, true, false},
      {{"/x", "-q", "-d", "-I"}, 0, 0, true, false},
  };
  for (const auto& c : cases) {
    const int code = Run(c.args);
    EXPECT_EQ(code, c.code) << c.args.size();
    EXPECT_EQ(Flags().NodeNumber, c.node);
    EXPECT_EQ(Flags().LocalMode != 0, c.local);
    EXPECT_EQ(stdout_ == report, c.code == 2) << stdout_;
    EXPECT_EQ(stdout_.find(" -?  This help screen switch\r\n") != std::string::npos, c.help);
  }
  Run({"/x", "-q", "-d"});
  EXPECT_EQ(Flags().QuietMode, 1);
  EXPECT_EQ(Flags().DirectWrites, 0);
}

// A run that ended between the open and the close of a kit's file leaves
// nothing held: the kit's start-up lets go of it, as a fresh program's file
// variables hold no file.
TEST_F(StartUpTest, TheKitStartUpLetsGoOfAFileLeftOpen) {
  WriteHostFiles();
  platform::SetFileModeByte(0x12);
  StartUp().NodeConfigFile.Assign("EXPRESS.CF0");
  StartUp().NodeConfigFile.Reset(hostfiles::NodeConfigRecord::Size);
  ASSERT_EQ(platform::IOResult(), 0);
  StartDoorKit();
  EXPECT_FALSE(StartUp().NodeConfigFile.IsOpen());
  platform::RecordFile other;
  other.Assign("EXPRESS.CF0");
  other.Reset(hostfiles::NodeConfigRecord::Size);
  EXPECT_EQ(platform::IOResult(), 0);
  platform::SetFileModeByte(2);
}

TEST_F(StartUpTest, HostDirectoryGetsItsBackslash) {
  fs::create_directories("PCE");
  WriteHostFiles();
  fs::rename("PCEDOOR.DA0", "PCE/PCEDOOR.DA0");
  for (const char* value : {"PCE", "PCE\\"}) {
    setenv("PCEXPRESS", value, 1);
    Run({"-L"});
    EXPECT_EQ(Flags().BbsDirectory.Str(), "PCE\\");
    EXPECT_EQ(DoorInfoFileName().Str(), "PCE\\PCEDOOR.DA0");
    EXPECT_EQ(Flags().DoorInfoLoaded, 1) << value;
    EXPECT_EQ(Flags().NodeConfigLoaded, 0) << value;
  }
  unsetenv("PCEXPRESS");
}

TEST_F(StartUpTest, WithoutNodeConfigurationLocalWithDefaultColours) {
  WriteHostFiles();
  fs::remove("EXPRESS.CF0");
  EXPECT_EQ(Run({}), 0);
  EXPECT_EQ(Flags().DoorInfoLoaded, 1);
  EXPECT_EQ(Flags().LocalMode, 1);
  EXPECT_EQ(Flags().CarrierWatch, 0);
  const auto& config = KitNodeConfig();
  EXPECT_EQ(config.ColourString1().Str(), "\x1b[0;37m");
  EXPECT_EQ(config.ColourString2().Str(), "\x1b[0;1;34m");
  EXPECT_EQ(config.ColourString3().Str(), "\x1b[0;1;37m");
  EXPECT_EQ(config.ColourString4().Str(), "\x1b[0;34m");
  // |51 puts the first one in whole: the "m" ends it, so the text after it
  // is shown, not swallowed as part of the sequence.
  Run({}, [] { SendText("|51AB"); });
  EXPECT_EQ(ScreenRow(1).substr(0, 2), "AB");
}

TEST_F(StartUpTest, ShortDoorInformationLeaves100ForTheNodeConfigurationsFirstAttempt) {
  WriteHostFiles(1000);
  std::uint16_t pending = 0;
  Run({"-L"}, [&pending] { pending = platform::PendingIOError(); });
  EXPECT_EQ(Flags().DoorInfoLoaded, 1);
  EXPECT_EQ(Flags().NodeConfigLoaded, 1);  // opened on its second attempt
  EXPECT_EQ(pending, 0);
  fs::remove("EXPRESS.CF0");
  WriteHostFiles(1000);  // the write-back made it whole again
  fs::remove("EXPRESS.CF0");
  Run({"-L"}, [&pending] { pending = platform::PendingIOError(); });
  EXPECT_EQ(pending, 100);  // nobody took it
}

TEST_F(StartUpTest, FlagsFromTheDropFileAndTheSecondPassOverridesThem) {
  hostfiles::WriteByte(doorInfo.Data(), hostfiles::DoorInfoRecord::Offsets::AnsiFlag, 2);
  hostfiles::WriteByte(doorInfo.Data(), hostfiles::DoorInfoRecord::Offsets::LocalFlag, 1);
  WriteHostFiles();
  Run({});
  EXPECT_EQ(Flags().AnsiEnabled, 2);
  EXPECT_EQ(Flags().LocalMode, 1);
  EXPECT_EQ(Flags().TimeTracking, 1);
  EXPECT_EQ(Flags().TimeLeftAtStart, 60);
  Run({"-a", "-t"});
  EXPECT_EQ(Flags().AnsiEnabled, 0);
  EXPECT_EQ(Flags().TimeTracking, 0);
}

// The log is read as UTF-8: the caller's name goes there as the PC showed
// it, never as raw CP437 bytes (9Bh, the cent sign, is an 8-bit terminal's
// CSI).
TEST_F(StartUpTest, TheCallersNameIsLoggedAsThePcShowedIt) {
  doorInfo.SetUserName("Jos\x82 \x9B");
  WriteHostFiles();
  std::string why;
  const int fd = platform::OpenLogFile("run.log", why);
  ASSERT_GE(fd, 0) << why;
  platform::StartRunLog({fd, true, false, false, "run.log"});
  Run({});
  const std::string line = ReadAll("run.log");
  EXPECT_NE(line.find(" caller=\"Jos\u00e9 \u00a2\" "), std::string::npos) << line;
}

}  // namespace
}  // namespace door
