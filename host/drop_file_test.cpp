#include "host/drop_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace host {
namespace {

namespace fs = std::filesystem;

std::string Lines(const std::vector<std::string>& lines, const char* end = "\r\n") {
  std::string text;
  for (const std::string& l : lines) text += l + end;
  return text;
}

// As the hosts write them: DOOR32.SYS with a socket, a local DOOR32.SYS,
// DOOR.SYS in its 31-line form, DORINFO1.DEF, CHAIN.TXT.
std::vector<std::string> Door32(std::string comm = "2", std::string handle = "5",
                                std::string minutes = "42") {
  return {comm,    handle, "38400", "Kelvarin Point BBS v1", "7", "Ella Tester", "ELLA", "50",
          minutes, "1",    "3"};
}

std::vector<std::string> DoorSys(std::string port = "COM1:", std::string minutes = "30") {
  std::vector<std::string> l(31, "0");
  l[0] = port;
  l[1] = "19200";
  l[3] = "2";
  l[9] = "Jo Caller";
  l[10] = "Gdansk, PL";
  l[14] = "20";
  l[17] = "1800";
  l[18] = minutes;
  l[19] = "GR";
  return l;
}

std::vector<std::string> DorInfo(std::string port = "COM1") {
  return {"Kelvarin Point",
          "Sy",
          "Sop",
          port,
          "9600 BAUD,N,8,1",
          "0",
          "JO",
          "CALLER",
          "Oslo",
          "1",
          "30",
          "25",
          "-1"};
}

std::vector<std::string> Chain(std::string baud = "38400") {
  std::vector<std::string> l(31, "0");
  l[0] = "12";
  l[1] = "ZED";
  l[2] = "Zed Zulu";
  l[10] = "40";
  l[13] = "1";
  l[15] = "1830";
  l[20] = baud;
  l[21] = "1";
  return l;
}

struct ParseCase {
  const char* name;
  std::string path;
  std::string text;
  DropFormat format;
  std::string user;
  std::string location;
  std::int64_t minutes;
  bool ansi;
  Connection connection;
  std::int64_t handle;
  std::int64_t baud;
  std::optional<std::int64_t> node;
};
void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << c.name;
}

class ParseDropFileTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseDropFileTest, ReadsWhatTheHostWrote) {
  const ParseCase& c = GetParam();
  const DropRead read = ParseDropFile(c.path, c.text);
  ASSERT_FALSE(read.fault) << FaultText(*read.fault);
  ASSERT_TRUE(read.file);
  const DropFile& f = *read.file;
  EXPECT_EQ(f.format, c.format);
  EXPECT_EQ(f.userName, c.user);
  EXPECT_EQ(f.location, c.location);
  EXPECT_EQ(f.minutesLeft, c.minutes);
  EXPECT_EQ(f.ansi, c.ansi);
  EXPECT_EQ(f.connection, c.connection);
  EXPECT_EQ(f.handle, c.handle);
  EXPECT_EQ(f.baud, c.baud);
  EXPECT_EQ(f.node, c.node);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, ParseDropFileTest,
    ::testing::Values(
        ParseCase{"Door32Socket", "/bbs/node3/DOOR32.SYS", Lines(Door32()), DropFormat::Door32Sys,
                  "Ella Tester", "", 42, true, Connection::Socket, 5, 38400, 3},
        ParseCase{"Door32LowerCaseLfOnly", "/bbs/node3/door32.sys", Lines(Door32(), "\n"),
                  DropFormat::Door32Sys, "Ella Tester", "", 42, true, Connection::Socket, 5, 38400,
                  3},
        ParseCase{"Door32MixedCaseCrOnly", "Door32.Sys", Lines(Door32(), "\r"),
                  DropFormat::Door32Sys, "Ella Tester", "", 42, true, Connection::Socket, 5, 38400,
                  3},
        ParseCase{"Door32SocketHandleMinusOne", "DOOR32.SYS", Lines(Door32("2", "-1")),
                  DropFormat::Door32Sys, "Ella Tester", "", 42, true, Connection::Socket, -1, 38400,
                  3},
        ParseCase{"Door32LocalUnlimitedTime", "DOOR32.SYS",
                  Lines(Door32("0", "0", "99999999999999999999")), DropFormat::Door32Sys,
                  "Ella Tester", "", INT64_MAX, true, Connection::Local, 0, 38400, 3},
        ParseCase{"Door32Serial", "DOOR32.SYS", Lines(Door32("1", "1")), DropFormat::Door32Sys,
                  "Ella Tester", "", 42, true, Connection::Serial, 1, 38400, 3},
        ParseCase{"Door32ByContentUnderAnotherName", "/bbs/node3/drop.txt", Lines(Door32()),
                  DropFormat::Door32Sys, "Ella Tester", "", 42, true, Connection::Socket, 5, 38400,
                  3},
        // Some editors and hosts begin a text with a byte-order mark.
        ParseCase{"Door32AfterAByteOrderMark", "DOOR32.SYS", "\xEF\xBB\xBF" + Lines(Door32()),
                  DropFormat::Door32Sys, "Ella Tester", "", 42, true, Connection::Socket, 5, 38400,
                  3},
        ParseCase{"Door32ByContentAfterAByteOrderMark", "drop.txt",
                  "\xEF\xBB\xBF" + Lines(Door32()), DropFormat::Door32Sys, "Ella Tester", "", 42,
                  true, Connection::Socket, 5, 38400, 3},
        ParseCase{"Door32EndsWithCtrlZ", "DOOR32.SYS", Lines(Door32()) + "\x1Agarbage\r\n",
                  DropFormat::Door32Sys, "Ella Tester", "", 42, true, Connection::Socket, 5, 38400,
                  3},
        ParseCase{"DoorSys31Lines", "DOOR.SYS", Lines(DoorSys()), DropFormat::DoorSys, "Jo Caller",
                  "Gdansk, PL", 30, true, Connection::Line, -1, 19200, 2},
        ParseCase{"DoorSys52LinesMixedCase", "Door.Sys",
                  Lines(DoorSys()) + Lines(std::vector<std::string>(21, "x")), DropFormat::DoorSys,
                  "Jo Caller", "Gdansk, PL", 30, true, Connection::Line, -1, 19200, 2},
        ParseCase{"DoorSysLocal", "door.sys", Lines(DoorSys("COM0:")), DropFormat::DoorSys,
                  "Jo Caller", "Gdansk, PL", 30, true, Connection::Local, -1, 19200, 2},
        ParseCase{"DoorSysByContent", "info", Lines(DoorSys()), DropFormat::DoorSys, "Jo Caller",
                  "Gdansk, PL", 30, true, Connection::Line, -1, 19200, 2},
        ParseCase{"DorInfo1", "DORINFO1.DEF", Lines(DorInfo()), DropFormat::DorInfo, "JO CALLER",
                  "Oslo", 25, true, Connection::Line, -1, 9600, 1},
        ParseCase{"DorInfoNode10LowerCase", "dorinfo0.def", Lines(DorInfo()), DropFormat::DorInfo,
                  "JO CALLER", "Oslo", 25, true, Connection::Line, -1, 9600, 10},
        ParseCase{"DorInfoNodeC", "DorInfoC.Def", Lines(DorInfo("COM0")), DropFormat::DorInfo,
                  "JO CALLER", "Oslo", 25, true, Connection::Local, -1, 9600, 13},
        ParseCase{"ChainTxtSecondsToWholeMinutes", "CHAIN.TXT", Lines(Chain()),
                  DropFormat::ChainTxt, "Zed Zulu", "", 30, true, Connection::Line, -1, 38400,
                  std::nullopt},
        ParseCase{"ChainTxtLocalKb", "chain.txt", Lines(Chain("KB")), DropFormat::ChainTxt,
                  "Zed Zulu", "", 30, true, Connection::Local, -1, 0, std::nullopt}),
    [](const auto& test) { return std::string(test.param.name); });

struct FaultCase {
  const char* name;
  std::string path;
  std::string text;
  int line;
  std::string problemStart;
};
void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

class DropFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(DropFaultTest, NamesTheFileTheLineAndWhatWasExpected) {
  const FaultCase& c = GetParam();
  const DropRead read = ParseDropFile(c.path, c.text);
  ASSERT_TRUE(read.fault);
  EXPECT_FALSE(read.file);
  EXPECT_EQ(read.fault->file, c.path);
  EXPECT_EQ(read.fault->line, c.line);
  EXPECT_EQ(read.fault->problem.rfind(c.problemStart, 0), 0u) << read.fault->problem;
}

std::vector<std::string> With(std::vector<std::string> lines, std::size_t line, std::string value) {
  lines[line - 1] = std::move(value);
  return lines;
}

std::vector<std::string> Cut(std::vector<std::string> lines, std::size_t count) {
  lines.resize(count);
  return lines;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DropFaultTest,
    ::testing::Values(
        FaultCase{"Door32TooShort", "DOOR32.SYS", Lines(Cut(Door32(), 9)), 10,
                  "the file ends after 9 lines; DOOR32.SYS has at least 11"},
        FaultCase{"Door32HandleNotANumber", "DOOR32.SYS", Lines(With(Door32(), 2, "sock")), 2,
                  "expected the comm or socket handle, a number, found \"sock\""},
        FaultCase{"Door32CommTypeOutOfRange", "DOOR32.SYS", Lines(With(Door32(), 1, "7")), 1,
                  "expected the comm type 0 (local), 1 (serial) or 2 (telnet), found 7"},
        FaultCase{"Door32ControlBytesEscaped", "DOOR32.SYS", Lines(With(Door32(), 9, "\x1b[2J")), 9,
                  "expected the minutes left, a number, found \"\\x1b[2J\""},
        // A line is quoted to its first 40 characters, whatever the file holds.
        FaultCase{"Door32LongLineCut", "DOOR32.SYS",
                  Lines(With(Door32(), 1, "root:$6$" + std::string(100, 'x') + ":19000:0")), 1,
                  "expected the comm type (0 local, 1 serial, 2 telnet), found \"root:$6$" +
                      std::string(32, 'x') + "...\""},
        FaultCase{"DoorSysPortNotCom", "DOOR.SYS", Lines(With(DoorSys(), 1, "TCP")), 1,
                  "expected the port as COM0: (local) to COM8:"},
        FaultCase{"DoorSysTooShort", "DOOR.SYS", Lines(Cut(DoorSys(), 20)), 21,
                  "the file ends after 20 lines; DOOR.SYS has at least 31"},
        FaultCase{"DoorSysMinutes", "door.sys", Lines(With(DoorSys(), 19, "lots")), 19,
                  "expected the minutes left, a number"},
        FaultCase{"DorInfoBaud", "DORINFO1.DEF", Lines(With(DorInfo(), 5, "FAST")), 5,
                  "expected the line's rate as \"2400 BAUD,N,8,1\""},
        FaultCase{"ChainSeconds", "CHAIN.TXT", Lines(With(Chain(), 16, "")), 16,
                  "expected the time allowed on in seconds, a number"},
        FaultCase{"UnknownFormat", "/bbs/node1/CALLINFO.BBS", "hello\r\n", 1,
                  "expected COM0: to COM8: (DOOR.SYS) or the comm type 0, 1 or 2 of a DOOR32.SYS "
                  "of 11 lines, found \"hello\"; a file of another format needs its format's "
                  "name"},
        FaultCase{"UnknownFormatTooShortForDoor32", "/bbs/node1/drop.txt", Lines(Cut(Door32(), 3)),
                  1,
                  "expected COM0: to COM8: (DOOR.SYS) or the comm type 0, 1 or 2 of a "
                  "DOOR32.SYS of 11 lines, found \"2\" in a file of 3 lines"},
        FaultCase{"UnknownFormatEmpty", "/bbs/node1/drop.txt", "", 1,
                  "expected COM0: to COM8: (DOOR.SYS) or the comm type 0, 1 or 2 of a "
                  "DOOR32.SYS of 11 lines, the file is empty"},
        // The mark is no character of the line: what is told is what is seen.
        FaultCase{"ByteOrderMarkNotShown", "DOOR32.SYS",
                  "\xEF\xBB\xBF" + Lines(With(Door32(), 1, "x")), 1,
                  "expected the comm type (0 local, 1 serial, 2 telnet), found \"x\""},
        FaultCase{"EmptyFile", "DOOR32.SYS", "", 1,
                  "the file ends after 0 lines; DOOR32.SYS has at least 11"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(DropFault, TextNamesFileAndLine) {
  EXPECT_EQ(FaultText({"/bbs/DOOR32.SYS", 2, "expected a number"}),
            "/bbs/DOOR32.SYS line 2: expected a number");
  EXPECT_EQ(FaultText({"/bbs/x", 0, "is not a regular file"}), "/bbs/x: is not a regular file");
}

TEST(DropFile, ReadingAFileThatIsNotRegularIsAFault) {
  const DropRead read = ReadDropFile("/dev/null");
  ASSERT_TRUE(read.fault);
  EXPECT_EQ(read.fault->problem, "is not a regular file");
  EXPECT_TRUE(ReadDropFile("/nonexistent/DOOR32.SYS").fault);
}

// A drop file reached through a symbolic link at its name is read only when
// the link and the file it leads to are the door's user's: one planted by
// another user, or leading to another user's file, is refused unread, so
// nothing of that file reaches a message.
TEST(DropFile, ALinkIsFollowedOnlyWhenItAndItsFileAreTheDoorsUsers) {
  const fs::path dir = fs::temp_directory_path() / ("drop_links_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string secret = "root:$6$secret:19000:0:99999:7:::\r\n";
  std::ofstream(dir / "door32.txt") << Lines(Door32());
  std::ofstream(dir / "shadow") << secret;
  fs::create_symlink(dir / "door32.txt", dir / "DOOR32.SYS");
  EXPECT_TRUE(ReadDropFile((dir / "DOOR32.SYS").string()).file);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((dir / "shadow").c_str(), 65534, 65534), 0);
    fs::create_symlink(dir / "shadow", dir / "door32.sys");
    fs::create_symlink(dir / "door32.txt", dir / "Door32.Sys");
    ASSERT_EQ(::lchown((dir / "Door32.Sys").c_str(), 65534, 65534), 0);
    const struct {
      const char* name;
      const char* why;
    } refused[] = {
        {"door32.sys", "is a symbolic link to a file of another user (uid 65534) than the door's"},
        {"Door32.Sys", "is a symbolic link of another user (uid 65534) than the door's"},
    };
    for (const auto& r : refused) {
      SCOPED_TRACE(r.name);
      const DropRead read = ReadDropFile((dir / r.name).string());
      ASSERT_TRUE(read.fault);
      EXPECT_EQ(read.fault->line, 0);
      EXPECT_EQ(read.fault->problem, r.why);
    }
  }
  fs::remove_all(dir);
}

struct Cp437Case {
  const char* name;
  std::string in;
  std::string out;
};
void PrintTo(const Cp437Case& c, std::ostream* os) {
  *os << c.name;
}

class ToCp437Test : public ::testing::TestWithParam<Cp437Case> {};

TEST_P(ToCp437Test, MapsWhatCp437HasAndMarksTheRest) {
  EXPECT_EQ(ToCp437(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ToCp437Test,
    ::testing::Values(Cp437Case{"Ascii", "Jo Caller", "Jo Caller"},
                      Cp437Case{"Utf8Umlauts", "J\xC3\xBCrgen M\xC3\xBCller",
                                "J\x81rgen M\x81ller"},
                      Cp437Case{"Utf8BoxDrawing", "\xE2\x95\x94", "\xC9"},
                      Cp437Case{"Utf8NotInCp437", "Zo\xC3\xAB \xE2\x82\xAC", "Zo\x89 ?"},
                      Cp437Case{"Utf8Emoji", "a\xF0\x9F\x98\x80z", "a?z"},
                      Cp437Case{"Cp437AsIs", "J\x81rgen", "J\x81rgen"},
                      // Not UTF-8 a host meant: the bytes as they are.
                      Cp437Case{"Utf8Cut", "J\xC3", "J\xC3"},
                      Cp437Case{"Utf8ContinuationMissing", "\xE2\x95z", "\xE2\x95z"},
                      Cp437Case{"Utf8Overlong", "\xC0\xAF\xE0\x9F\xBF", "\xC0\xAF\xE0\x9F\xBF"},
                      Cp437Case{"Utf8Surrogate", "\xED\xA0\x80", "\xED\xA0\x80"},
                      Cp437Case{"Utf8BeyondUnicode", "\xF4\x90\x80\x80", "\xF4\x90\x80\x80"},
                      Cp437Case{"Utf8FiveBytes", "\xF8\x88\x80\x80\x80", "\xF8\x88\x80\x80\x80"},
                      Cp437Case{"Utf8Edges", "\xE0\xA0\x80\xF4\x8F\xBF\xBF", "??"},
                      Cp437Case{"ControlsMarked", "a\x1b[2Jb\x07", "a?[2Jb?"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace host
