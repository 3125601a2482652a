#include "door/macros.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "console/ansi_emulator.h"
#include "door/conference_lookup.h"
#include "door/flags.h"
#include "door/kit.h"
#include "door/output.h"
#include "hostfiles/board_totals.h"
#include "hostfiles/records.h"
#include "platform/dos/record_file.h"
#include "platform/dos/runtime.h"
#include "platform/screen/text_screen.h"

namespace door {
namespace {

namespace fs = std::filesystem;
using Info = hostfiles::DoorInfoRecord;
using Node = hostfiles::NodeConfigRecord;

// ---- records and host files ------------------------------------------------

void CallerText(std::size_t offset, std::size_t room, std::string_view text) {
  hostfiles::WriteCounted(KitDoorInfo().Data(), offset, room, text);
}
void CallerWord(std::size_t offset, std::uint16_t value) {
  hostfiles::WriteWord(KitDoorInfo().Data(), offset, value);
}
void CallerLongint(std::size_t offset, std::int32_t value) {
  hostfiles::WriteLongint(KitDoorInfo().Data(), offset, value);
}
void CallerByte(std::size_t offset, std::uint8_t value) {
  hostfiles::WriteByte(KitDoorInfo().Data(), offset, value);
}
void NodeText(std::size_t offset, std::size_t room, std::string_view text) {
  hostfiles::WriteCounted(KitNodeConfig().Data(), offset, room, text);
}
std::size_t ComputerTypeOffset(std::size_t k) {
  return Node::Offsets::ComputerTypeNames + Node::Offsets::ComputerTypeEntrySize * k;
}

void WriteBytes(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> BoardTotals(std::int32_t total, std::uint16_t today) {
  hostfiles::BoardTotalsRecord r;
  hostfiles::WriteLongint(r.Data(), hostfiles::BoardTotalsRecord::Offsets::TotalCalls, total);
  hostfiles::WriteWord(r.Data(), hostfiles::BoardTotalsRecord::Offsets::CallsToday, today);
  return {r.Bytes().begin(), r.Bytes().end()};
}

std::vector<std::uint8_t> Conferences(const std::vector<std::string>& names) {
  std::vector<std::uint8_t> bytes;
  for (const std::string& name : names) {
    hostfiles::ConferenceRecord r;
    hostfiles::WriteCounted(r.Data(), hostfiles::ConferenceRecord::Offsets::ConferenceName, 16,
                            name);
    bytes.insert(bytes.end(), r.Bytes().begin(), r.Bytes().end());
  }
  return bytes;
}

// Another program holds a file open, in the given DOS open mode, until the
// holder is released.
class Holder {
 public:
  Holder(const fs::path& file, std::uint8_t mode) {
    if (pipe(toChild_) != 0 || pipe(fromChild_) != 0) {
      std::abort();
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(toChild_[1]);
      close(fromChild_[0]);
      platform::SetFileModeByte(mode);
      platform::RecordFile held;
      held.Assign(file.string());
      held.Reset(1);
      const char opened = platform::IOResult() == 0 ? '1' : '0';
      (void)!write(fromChild_[1], &opened, 1);
      char go = 0;
      (void)!read(toChild_[0], &go, 1);
      held.Close();
      _exit(0);
    }
    close(toChild_[0]);
    close(fromChild_[1]);
    char opened = 0;
    opened_ = read(fromChild_[0], &opened, 1) == 1 && opened == '1';
  }
  ~Holder() {
    const char go = 'g';
    (void)!write(toChild_[1], &go, 1);
    int status = 0;
    waitpid(pid_, &status, 0);
    close(toChild_[1]);
    close(fromChild_[0]);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  bool Opened() const { return opened_; }

 private:
  int toChild_[2] = {-1, -1};
  int fromChild_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool opened_ = false;
};

// ---- fixture ---------------------------------------------------------------

// A fresh kit (zero-filled records, local mode), a host directory of its own
// with a trailing "/" in BbsDirectory, a fresh screen, a fixed clock and no
// real waiting.
class Macros : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kelvarin-macro-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    StartDoorKit();
    Flags().CarrierWatch = 0;  // local mode: no port whose carrier could be watched
    Flags().BbsDirectory = dir_.string() + "/";
    platform::ResetScreen(25);
    console::StartConsole();
    console::StartEmulator();
    platform::IOResult();
    platform::SetFileModeByte(2);
    FixClockAndWaits();
  }
  void TearDown() override {
    platform::SetSleepHook(nullptr);
    platform::ClearFixedClock();
    fs::remove_all(dir_);
    platform::IOResult();
    platform::SetFileModeByte(2);
  }

  // A caller and a board with a value in every field a macro shows.
  void FillRecords() const {
    CallerText(Info::Offsets::UserName, 30, "Eva Lund");
    CallerText(Info::Offsets::UserLocation, 46, "Oslo");
    CallerText(Info::Offsets::PhoneNumber, 15, "555-0101");
    CallerText(Info::Offsets::LastCallTime, 8, "21:04");
    CallerText(Info::Offsets::LastCallDate, 255, "01-07-94");
    CallerWord(Info::Offsets::MessagesPosted, 12);
    CallerWord(Info::Offsets::MessagesReceived, 34);
    CallerWord(Info::Offsets::SecurityLevel, 110);
    CallerWord(Info::Offsets::LastConference, 3);
    CallerWord(Info::Offsets::CallCount, 57);
    CallerWord(Info::Offsets::UploadCount, 8);
    CallerWord(Info::Offsets::DownloadCount, 9);
    CallerWord(Info::Offsets::Ratio, 5);
    CallerWord(Info::Offsets::RatioType, 1);
    CallerWord(Info::Offsets::ComputerType, 5);
    CallerWord(Info::Offsets::TimePerDay, 60);
    CallerWord(Info::Offsets::TopUploadCps, 1650);
    CallerWord(Info::Offsets::TopDownloadCps, 65535);
    CallerLongint(Info::Offsets::DownloadBytesDay, 1048576);
    CallerLongint(Info::Offsets::UploadKilobytes, 70000);
    CallerLongint(Info::Offsets::DownloadKilobytes, -2);
    CallerLongint(Info::Offsets::BaudRate, 2400);
    CallerByte(Info::Offsets::Conference, 2);
    CallerByte(Info::Offsets::NodeNr, 250);
    hostfiles::WriteInteger(KitDoorInfo().Data(), Info::Offsets::TimeLeft, 42);
    NodeText(Node::Offsets::BoardName, 30, "Night Owl");
    NodeText(Node::Offsets::SysopName, 255, "Ann Sysop");
    NodeText(Node::Offsets::BbsLocation, 255, "Bergen");
    NodeText(ComputerTypeOffset(5), 15, "AMIGA");
    WriteBytes(dir_ / "BBS.DAT", BoardTotals(123456, 17));
    WriteBytes(dir_ / "CONFER.CFG", Conferences({"Main", "Second"}));
  }

  static std::string Substitute(std::string_view in) {
    platform::Text text(in);
    SubstituteMacros(text);
    return text.Str();
  }

  // The fixed moment, and a BEL that sounds the speaker for a while without
  // the test waiting; outside a run, and again inside each, since the run
  // time starts every program on the system clock and with real waits.
  static void FixClockAndWaits() {
    platform::FixedMoment moment;
    moment.date = {1994, 1, 8, 6};
    moment.time = {13, 7, 2, 0};
    platform::SetFixedClock(moment);
    platform::SetSleepHook([](std::uint32_t) {});
  }

  // Runs body as the program; the exit code.
  static int Run(const std::function<void()>& body) {
    return platform::RunProgram({"kelvarin"}, [&] {
      FixClockAndWaits();
      body();
    });
  }

  static std::string Row(int row) {
    std::string s;
    for (int c = 1; c <= platform::Screen().Columns(); ++c) {
      s += static_cast<char>(platform::Screen().At(c, row).ch);
    }
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
  }

  fs::path dir_;
};

struct Case {
  const char* in;
  std::string out;
};

// ---- every macro -------------------------------------------------------------

TEST_F(Macros, EveryMacroGivesItsValue) {
  FillRecords();
  const Case cases[] = {
      {"@USERNAME@", "Eva Lund"},
      {"@LOCATION@", "Oslo"},
      {"@BOARDNAME@", "Night Owl"},
      {"@SYSOP@", "Ann Sysop"},
      {"@BBSLOCATION@", "Bergen"},
      {"@KITVERSION@", "2.67"},
      {"@SECLEVELS@", "110"},
      {"@PHONENR@", "555-0101"},
      {"@LASTTIME@", "21:04"},
      {"@LASTDATE@", "01-07-94"},
      {"@LASTCONF@", "3"},
      {"@MPOSTED@", "12"},
      {"@MRECIVED@", "34"},
      {"@UPS@", "8"},
      {"@DOWNS@", "9"},
      {"@RATIO@", "5"},
      {"@RATIOTYPE@", "files only"},
      {"@COMPUTERTYPE@", "AMIGA"},
      {"@TIMEDAY@", "60"},
      {"@TOPUPCPS@", "1650"},
      {"@TOPDOWNCPS@", "65535"},
      {"@DOWNBDAY@", "1048576"},
      {"@UPK@", "70000"},
      {"@DOWNK@", "-2"},
      {"@CONFNAME@", "Second"},
      {"@CALLS@", "57"},
      {"@TIMELEFT@", "42"},
      {"@DATE@", "Sat 1994-01-08"},
      {"@TIME@", "13:07:02"},
      {"@NODENR@", "250"},
      {"@TOTALSCALLS@", "123456"},
      {"@TODAYCALLS@", "17"},
      {"@BAUD@", "Local"},
      {"@MOREOFF@", ""},
      {"@MOREON@", ""},
      {"@CLS@", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Substitute(c.in), c.out) << c.in;
    EXPECT_EQ(platform::PendingIOError(), 0) << c.in;
  }
}

TEST_F(Macros, PassRules) {
  FillRecords();
  const Case cases[] = {
      {"a@b", "a@b"},
      {"@", "@"},
      {"x@", "x@"},
      {"Hi @username@!", "Hi Eva Lund!"},
      {"Hi @UsErNaMe@!", "Hi Eva Lund!"},
      {"@ups@@Downs@@calls@", "8957"},
      {"@USERNAME", "@USERNAME"},
      // An unknown name stops the pass, also for the known ones after it.
      {"@NOPE@ @USERNAME@", "@NOPE@ @USERNAME@"},
      {"@USERNAME@ @NOPE@ @UPS@", "Eva Lund @NOPE@ @UPS@"},
      {"mail@@UPS@", "mail@@UPS@"},
      {"@USER NAME@ @UPS@", "@USER NAME@ @UPS@"},
      // An @X colour code in front of a macro is an unknown name here.
      {"@X1F@USERNAME@", "@X1F@USERNAME@"},
      // The name is looked for in 21 characters at most.
      {"@ABCDEFGHIJKLMNOPQRSTU@UPS@", "@ABCDEFGHIJKLMNOPQRSTU@UPS@"},
      {"@UPS @UPS@", "@UPS @UPS@"},
      // Only the first, upper-case "@CLREOL@" is the erase.
      {"x@CLREOL@y@CLREOL@z", "x\x1b[0Ky@CLREOL@z"},
      {"@clreol@", "@clreol@"},
      {"@clreol@@UPS@", "@clreol@@UPS@"},
      {"@UPS@@CLREOL@@UPS@", "8\x1b[0K8"},
      {"@CLREOL", "@CLREOL"},
      {"a@MOREON@b@moreoff@c", "abc"},
      {"@CLS@Hello", "Hello"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Substitute(c.in), c.out) << c.in;
  }
}

TEST_F(Macros, ValuesThatHoldAnAt) {
  FillRecords();
  const struct {
    const char* userName;
    const char* in;
    std::string out;
  } cases[] = {
      // The search starts again at the beginning: the value's "@" is met first.
      {"a@b", "@USERNAME@ @UPS@", "a@b @UPS@"},
      {"@LOCATION@", "Hi @USERNAME@!", "Hi Oslo!"},
      {"@ups@/@downs@", "@USERNAME@", "8/9"},
      // A value that brings back its own macro: the pass ends after the limit,
      // with the macro in the text, as at an unknown name.
      {"@USERNAME@", "Hi @USERNAME@!", "Hi @USERNAME@!"},
      {"@CLS@@USERNAME@", "@USERNAME@", "@USERNAME@"},
      // Growing by one each time, the text is cut at 255 until the macro is
      // no longer whole: 243 replacements, ending as it always did.
      {"x@USERNAME@", "Hi @USERNAME@!", "Hi " + std::string(243, 'x') + "@USERNAME"},
  };
  for (const auto& c : cases) {
    CallerText(Info::Offsets::UserName, 30, c.userName);
    EXPECT_EQ(Substitute(c.in), c.out) << c.userName;
  }
}

TEST_F(Macros, TheFullestRealTextIsReplacedWhole) {
  std::string in;
  for (int i = 0; i < 51; ++i) {
    in += "@UPS@";
  }
  ASSERT_EQ(in.size(), 255u);
  CallerWord(Info::Offsets::UploadCount, 7);
  EXPECT_EQ(Substitute(in), std::string(51, '7'));
}

TEST_F(Macros, ResultsAreCutAt255) {
  const std::string sysop200(200, 's');
  const std::string sysop255(255, 'S');
  const std::string tail50(50, 't');
  NodeText(Node::Offsets::SysopName, 255, sysop200);
  // A macro at the very start is followed by the whole rest of the text.
  EXPECT_EQ(Substitute("@SYSOP@" + tail50), sysop200 + tail50);
  EXPECT_EQ(Substitute("@SYSOP@" + std::string(100, 'u')), sysop200 + std::string(55, 'u'));
  EXPECT_EQ(Substitute("ab@SYSOP@@SYSOP@"), "ab" + sysop200 + std::string(53, 's'));
  NodeText(Node::Offsets::SysopName, 255, sysop255);
  EXPECT_EQ(Substitute("@SYSOP@!"), sysop255);
}

// ---- values with their own rules -------------------------------------------

TEST_F(Macros, RatioTypeTexts) {
  const struct {
    std::uint16_t type;
    const char* text;
  } cases[] = {{0, "files+bytes"}, {1, "files only"}, {2, "bytes only"},
               {3, "disabled"},    {4, ""},           {65535, ""}};
  for (const auto& c : cases) {
    CallerWord(Info::Offsets::RatioType, c.type);
    EXPECT_EQ(Substitute("[@RATIOTYPE@]"), std::string("[") + c.text + "]") << c.type;
  }
}

TEST_F(Macros, ComputerTypeStaysInsideTheTable) {
  NodeText(ComputerTypeOffset(0), 15, "IBM PC");
  NodeText(ComputerTypeOffset(5), 15, "AMIGA");
  NodeText(ComputerTypeOffset(42), 15, "LAST ONE");
  // Entry 43 would be the first colour string; it is no computer type.
  KitNodeConfig().SetColourString1("\x1b[0;32m");
  ASSERT_EQ(ComputerTypeOffset(5), 1312u);
  const struct {
    std::uint16_t type;
    const char* text;
  } cases[] = {{0, "IBM PC"}, {5, "AMIGA"}, {42, "LAST ONE"}, {43, ""}, {44, ""}, {65535, ""}};
  for (const auto& c : cases) {
    CallerWord(Info::Offsets::ComputerType, c.type);
    EXPECT_EQ(Substitute("[@COMPUTERTYPE@]"), std::string("[") + c.text + "]") << c.type;
  }
}

TEST_F(Macros, SignedAndUnsignedNumbers) {
  const struct {
    std::int16_t timeLeft;
    const char* text;
  } cases[] = {{-5, "-5"}, {0, "0"}, {-3, "-3"}, {32767, "32767"}, {-32768, "-32768"}};
  for (const auto& c : cases) {
    hostfiles::WriteInteger(KitDoorInfo().Data(), Info::Offsets::TimeLeft, c.timeLeft);
    EXPECT_EQ(Substitute("@TIMELEFT@"), c.text);
  }
  CallerLongint(Info::Offsets::UploadKilobytes, -2147483647 - 1);
  EXPECT_EQ(Substitute("@UPK@"), "-2147483648");
}

TEST_F(Macros, BaudInLocalModeAndForACaller) {
  CallerLongint(Info::Offsets::BaudRate, 2400);
  const struct {
    std::uint8_t localMode;
    std::int32_t baud;
    const char* text;
  } cases[] = {{1, 2400, "Local"},
               {2, 2400, "Local"},
               {0, 2400, "2400"},
               {0, 115200, "115200"},
               {0, 0, "0"}};
  for (const auto& c : cases) {
    Flags().LocalMode = c.localMode;
    CallerLongint(Info::Offsets::BaudRate, c.baud);
    EXPECT_EQ(Substitute("@BAUD@ baud"), std::string(c.text) + " baud");
  }
}

TEST_F(Macros, PagingMarksLeaveNothingInEitherMode) {
  for (const int localMode : {1, 0}) {
    Flags().LocalMode = static_cast<std::uint8_t>(localMode);
    EXPECT_EQ(Substitute("a@MOREOFF@b@MOREON@c@KITVERSION@"), "abc2.67") << localMode;
  }
}

// The kit's records are zero-filled until the start-up reads them.
TEST_F(Macros, WithoutTheHostRecordsTextsAreEmptyAndNumbersZero) {
  EXPECT_EQ(Substitute("[@USERNAME@,@LOCATION@,@PHONENR@,@LASTDATE@,@BOARDNAME@,@SYSOP@]"),
            "[,,,,,]");
  EXPECT_EQ(Substitute("[@CALLS@,@TIMELEFT@,@UPK@,@NODENR@,@COMPUTERTYPE@,@RATIOTYPE@]"),
            "[0,0,0,0,,files+bytes]");
}

// ---- the files read at the moment ------------------------------------------

TEST_F(Macros, BoardTotalsAreReadForEveryMacro) {
  WriteBytes(dir_ / "BBS.DAT", BoardTotals(1000, 5));
  EXPECT_EQ(Substitute("@TOTALSCALLS@/@TODAYCALLS@"), "1000/5");
  EXPECT_EQ(platform::FileMode(), 0x22);
  WriteBytes(dir_ / "BBS.DAT", BoardTotals(1001, 6));
  EXPECT_EQ(Substitute("@TOTALSCALLS@/@TODAYCALLS@"), "1001/6");
  WriteBytes(dir_ / "BBS.DAT", BoardTotals(-1, 65535));
  EXPECT_EQ(Substitute("@totalscalls@/@todaycalls@"), "-1/65535");
  // A longer file: the first record counts.
  std::vector<std::uint8_t> two = BoardTotals(7, 1);
  const std::vector<std::uint8_t> second = BoardTotals(8, 2);
  two.insert(two.end(), second.begin(), second.end());
  WriteBytes(dir_ / "BBS.DAT", two);
  EXPECT_EQ(Substitute("@TOTALSCALLS@"), "7");
}

TEST_F(Macros, BoardTotalsThatCannotBeReadEndTheRun) {
  const struct {
    const char* what;
    int size;  // -1: no file
    int code;
  } cases[] = {{"missing", -1, 103}, {"shorter than a record", 138, 100}, {"empty", 0, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir_ / "BBS.DAT");
    if (c.size >= 0) {
      std::vector<std::uint8_t> bytes = BoardTotals(5, 5);
      bytes.resize(static_cast<std::size_t>(c.size));
      WriteBytes(dir_ / "BBS.DAT", bytes);
    }
    for (const char* in : {"a @TOTALSCALLS@", "@TODAYCALLS@"}) {
      std::string left;
      const int code = Run([&] { left = Substitute(in); });
      EXPECT_EQ(code, c.code) << in;
      EXPECT_EQ(left, "") << "the pass does not return";
      EXPECT_TRUE(platform::ErrorState().addressSet);
      EXPECT_EQ(platform::ErrorState().address, macro_address::BoardTotalsRead);
    }
  }
}

TEST_F(Macros, BoardTotalsLockedByAnotherProgram) {
  WriteBytes(dir_ / "BBS.DAT", BoardTotals(42, 3));
  {
    Holder host(dir_ / "BBS.DAT", 0x12);
    ASSERT_TRUE(host.Opened());
    const int code = Run([] { Substitute("@TOTALSCALLS@"); });
    EXPECT_EQ(code, 103);
    EXPECT_EQ(platform::ErrorState().address, macro_address::BoardTotalsRead);
  }
  // A program that reads and lets others write does not keep the door out.
  {
    Holder host(dir_ / "BBS.DAT", 0x40);
    ASSERT_TRUE(host.Opened());
    EXPECT_EQ(Substitute("@TOTALSCALLS@"), "42");
  }
  EXPECT_EQ(Substitute("@TODAYCALLS@"), "3");
}

TEST_F(Macros, ConferenceNameIsLookedUpEachTime) {
  CallerByte(Info::Offsets::Conference, 3);
  EXPECT_EQ(Substitute("[@CONFNAME@]"), "[]");
  EXPECT_EQ(ConferenceData().MessageBasePath, "NODIR");
  WriteBytes(dir_ / "CONFER.CFG", Conferences({"Main", "Second", "Third"}));
  EXPECT_EQ(Substitute("[@CONFNAME@]"), "[Third]");
  WriteBytes(dir_ / "CONFER.CFG", Conferences({"Main", "Second", "Games"}));
  EXPECT_EQ(Substitute("@CONFNAME@/@confname@"), "Games/Games");
  // Locked by the host: no error, and the buffer keeps what it read last.
  {
    Holder host(dir_ / "CONFER.CFG", 0x12);
    ASSERT_TRUE(host.Opened());
    EXPECT_EQ(Substitute("[@CONFNAME@]"), "[Games]");
    EXPECT_EQ(ConferenceData().MessageBasePath, "NODIR");
    EXPECT_EQ(platform::PendingIOError(), 0);
  }
  // Above 200 nothing is looked up.
  CallerByte(Info::Offsets::Conference, 0);
  EXPECT_EQ(Substitute("[@CONFNAME@]"), "[Main]");
  CallerByte(Info::Offsets::Conference, 201);
  WriteBytes(dir_ / "CONFER.CFG", Conferences({"Changed"}));
  EXPECT_EQ(Substitute("[@CONFNAME@]"), "[Main]");
}

TEST_F(Macros, ConferenceBeyondTheFileEndsTheRun) {
  WriteBytes(dir_ / "CONFER.CFG", Conferences({"Main"}));
  CallerByte(Info::Offsets::Conference, 2);
  const int code = Run([] { Substitute("@CONFNAME@"); });
  EXPECT_EQ(code, 100);
  EXPECT_EQ(platform::ErrorState().address, conference_address::Read);
}

// ---- through the output pipeline -------------------------------------------

TEST_F(Macros, ClearScreenComesBeforeTheText) {
  SendText("old line\r\nsecond old line");
  SendText("@CLS@Hello");
  EXPECT_EQ(Row(1), "Hello");
  EXPECT_EQ(Row(2), "");
  EXPECT_EQ(platform::Screen().WhereX(), 6);
  // In the middle of a text the clear still comes before all of it.
  SendText("AB@CLS@CD");
  EXPECT_EQ(Row(1), "ABCD");
  SendLine("@cls@@UPS@@CLS@");
  EXPECT_EQ(Row(1), "0");
  EXPECT_EQ(platform::Screen().WhereY(), 2);
}

// What the local screen went through for one text: clears (each a refresh
// of its own, ahead of the text's), tones started, waits.
class Watch : public platform::ScreenObserver {
 public:
  Watch() {
    platform::Screen().SetObserver(this);
    platform::SetSleepHook([this](std::uint32_t ms) { waitedMs += ms; });
    console::SetBellClock([] { return std::uint64_t{0}; });
  }
  ~Watch() override {
    console::SilenceBell();
    console::SetBellClock(nullptr);
    platform::SetSleepHook([](std::uint32_t) {});
    platform::Screen().SetObserver(nullptr);
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  void Refresh() override { ++refreshes; }
  void Speaker(std::uint16_t hz) override { tones += hz == 400 ? 1 : 0; }
  int refreshes = 0;
  int tones = 0;
  std::uint32_t waitedMs = 0;
};

// Texts a caller or a host controls cannot make one line cost more than a
// clear and a tone: a name that brings its own "@CLS@" or bells back with
// it, a template line of bells.
TEST_F(Macros, ATextCostsAtMostOneClearAndOneTone) {
  const struct {
    const char* what;
    const char* userName;
    const char* text;
    int clears;
    int tones;
    const char* row1;  // nullptr: not looked at
  } cases[] = {
      {"one clear", "Eva", "@CLS@Hello", 1, 0, "Hello"},
      {"two clears in the text", "Eva", "@CLS@A@CLS@B", 1, 0, "AB"},
      {"a name that brings its clear back", "@CLS@@USERNAME@", "@USERNAME@", 1, 0, "@USERNAME@"},
      {"a name that brings its bells back", "\a\a@USERNAME@", "Hi @USERNAME@", 0, 1, nullptr},
      {"a line of 21 bells", "Eva", "\a\a\a\a\a\a\a\a\a\a\a\a\a\a\a\a\a\a\a\a\a", 0, 1, "old line"},
      {"no clear, no bell", "Eva", "@USERNAME@", 0, 0, "old lineEva"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CallerText(Info::Offsets::UserName, 30, c.userName);
    SendText("old line");
    Watch watch;
    SendText(c.text);
    EXPECT_EQ(watch.refreshes, c.clears + 1);
    EXPECT_EQ(watch.tones, c.tones);
    EXPECT_EQ(watch.waitedMs, 0u);
    if (c.row1 != nullptr) {
      EXPECT_EQ(Row(1), c.row1);
    }
    SendText("@CLS@");
  }
}

TEST_F(Macros, PipelineOrder) {
  Flags().AnsiEnabled = 1;
  CallerText(Info::Offsets::UserName, 30, "|07Eva");
  CallerWord(Info::Offsets::UploadCount, 8);
  // A value is put in after the pipe pass: its "|07" is shown as it is.
  SendText("|01@USERNAME@");
  EXPECT_EQ(Row(1), "|07Eva");
  EXPECT_EQ(platform::Screen().At(1, 1).attr, 0x01);
  EXPECT_EQ(platform::Screen().At(6, 1).attr, 0x01);
  // A host colour string the pipe pass puts in is seen by the macro pass.
  KitNodeConfig().SetColourString1("@UPS@");
  SendText("\r\n|51 uploads");
  EXPECT_EQ(Row(2), "8 uploads");
  // Macros switched off: the text is shown as it is.
  Flags().MacrosEnabled = 0;
  SendText("\r\n@UPS@");
  EXPECT_EQ(Row(3), "@UPS@");
  // The caller's text is never changed.
  Flags().MacrosEnabled = 1;
  const platform::Text mine("@UPS@");
  SendText(mine);
  EXPECT_EQ(mine, "@UPS@");
}

// ---- any bytes -------------------------------------------------------------

bool StartsKnownMacro(std::string_view rest) {
  static const char* const names[] = {
      "USERNAME@",    "LOCATION@",   "BOARDNAME@",  "SYSOP@",    "BBSLOCATION@", "KITVERSION@",
      "SECLEVELS@",   "PHONENR@",    "LASTTIME@",   "LASTDATE@", "LASTCONF@",    "MPOSTED@",
      "MRECIVED@",    "UPS@",        "DOWNS@",      "RATIO@",    "RATIOTYPE@",   "COMPUTERTYPE@",
      "TIMEDAY@",     "TOPUPCPS@",   "TOPDOWNCPS@", "DOWNBDAY@", "UPK@",         "DOWNK@",
      "CONFNAME@",    "CALLS@",      "TIMELEFT@",   "DATE@",     "TIME@",        "NODENR@",
      "TOTALSCALLS@", "TODAYCALLS@", "BAUD@",       "MOREOFF@",  "MOREON@",      "CLS@"};
  std::string upper(
      rest.substr(0, rest.find('@') == std::string_view::npos ? rest.size() : rest.find('@') + 1));
  for (char& ch : upper) {
    if (ch >= 'a' && ch <= 'z') {
      ch = static_cast<char>(ch - 32);
    }
  }
  for (const char* name : names) {
    if (upper == name) {
      return true;
    }
  }
  return false;
}

TEST_F(Macros, RandomTextsEndAndLeaveNoKnownMacroFirst) {
  FillRecords();
  CallerText(Info::Offsets::UserLocation, 46, "@BOARDNAME@ @UPS@|07@X1F");
  NodeText(Node::Offsets::BoardName, 30, "@CLREOL@@cls@ok");
  NodeText(Node::Offsets::SysopName, 255, std::string(250, '@'));
  const std::vector<std::string> pieces = {
      "@",     "USERNAME@", "username@", "CLS@",   "UPS@",      "@CLREOL@",     "CLREOL@",
      "X1F",   "@X0A",      "LOCATION@", "SYSOP@", "CONFNAME@", "TOTALSCALLS@", "MOREON@",
      "BAUD@", "|07",       "\x1b[",     " ",      "DATE@",     "TIME@"};
  std::mt19937 random(20260101);
  for (int round = 0; round < 3000; ++round) {
    std::string in;
    const int count = static_cast<int>(random() % 60);
    for (int i = 0; i < count; ++i) {
      if (random() % 4 == 0) {
        in += static_cast<char>(random() % 256);
      } else {
        in += pieces[random() % pieces.size()];
      }
    }
    const platform::Text original(in);
    platform::Text text = original;
    SubstituteMacros(text);
    const std::size_t at = text.Find('@');
    if (at != std::string_view::npos) {
      EXPECT_FALSE(StartsKnownMacro(text.View().substr(at + 1)))
          << "in: " << original.Str() << "\nout: " << text.Str();
    }
    SendText(original);
    SendLine(original);
  }
  // The caller whose name brings back its own macro, in every position.
  CallerText(Info::Offsets::UserName, 30, "@USERNAME@@USERNAME@");
  for (int round = 0; round < 50; ++round) {
    std::string in(static_cast<std::size_t>(random() % 240), 'x');
    in.insert(random() % (in.size() + 1), "@USERNAME@");
    platform::Text text(in);
    SubstituteMacros(text);
    // The pass ended, at its cap, with the name still there as text and
    // nothing of the text around it lost.
    EXPECT_TRUE(text.View().find("@USERNAME@") != std::string_view::npos) << in;
    EXPECT_EQ(text.Length(), 255u) << in;
    SendText(in);
  }
}

}  // namespace
}  // namespace door
