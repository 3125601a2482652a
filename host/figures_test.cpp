#include "host/figures.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "host/figures_boards_fixture.h"
#include "host/figures_files.h"
#include "host/figures_fixture.h"

namespace host {
namespace {

using fixture::HostTree;
using Strings = std::vector<std::string>;

struct SourceCase {
  const char* value;
  bool ok;
  FiguresKind kind;
  const char* pathOrProblem;  // the path, or a part of the problem
};

class FiguresSourceTest : public testing::TestWithParam<SourceCase> {};

TEST_P(FiguresSourceTest, ReadsKindAndPath) {
  const SourceCase& c = GetParam();
  const FiguresSourceRead read = ParseFiguresSource(c.value);
  ASSERT_EQ(read.source.has_value(), c.ok) << read.problem;
  if (c.ok) {
    EXPECT_EQ(read.source->kind, c.kind);
    EXPECT_EQ(read.source->path, c.pathOrProblem);
    EXPECT_TRUE(read.problem.empty());
  } else {
    EXPECT_NE(read.problem.find(c.pathOrProblem), std::string::npos) << read.problem;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, FiguresSourceTest,
    testing::Values(
        SourceCase{"text:/srv/bbs/figures.txt", true, FiguresKind::Text, "/srv/bbs/figures.txt"},
        SourceCase{"synchronet:/sbbs", true, FiguresKind::Synchronet, "/sbbs"},
        SourceCase{"ENIGMA:/opt/enigma-bbs", true, FiguresKind::Enigma, "/opt/enigma-bbs"},
        // Only the first colon ends the kind: the path may hold more.
        SourceCase{"mystic:relative/dir:2", true, FiguresKind::Mystic, "relative/dir:2"},
        SourceCase{"/sbbs", false, FiguresKind::Text, "KIND:PATH"},
        SourceCase{"text:", false, FiguresKind::Text, "names no file"},
        SourceCase{"mystic:", false, FiguresKind::Text, "names no directory"},
        SourceCase{"wildcat:/wc", false, FiguresKind::Text, "the kinds are"},
        SourceCase{"\x1b[2J:/x", false, FiguresKind::Text, "\\x1b[2J"}));

struct FitCase {
  const char* name;
  HostFigures host;
  HostEncoding encoding;
  BoardFigures expected;  // clamped included
};

HostFigures Host(std::int64_t totalCalls, std::int64_t today, std::int64_t numberA,
                 std::string textA, std::string board = "") {
  HostFigures h;
  h.totalCalls = totalCalls;
  h.callsToday = today;
  h.topCallerCalls = numberA;
  h.topCaller = std::move(textA);
  h.boardName = std::move(board);
  return h;
}

BoardFigures Board(std::int32_t totalCalls, std::uint16_t today, std::int16_t numberA,
                   std::string textA, Strings clamped, std::string board = "") {
  BoardFigures f;
  f.totalCalls = totalCalls;
  f.callsToday = today;
  f.numberA = numberA;
  f.textA = std::move(textA);
  f.boardName = std::move(board);
  f.clamped = std::move(clamped);
  return f;
}

class FitFiguresTest : public testing::TestWithParam<FitCase> {};

TEST_P(FitFiguresTest, ClampsCutsAndSaysWhich) {
  const FitCase& c = GetParam();
  const BoardFigures f = FitFigures(c.host, c.encoding);
  EXPECT_EQ(f.totalCalls, c.expected.totalCalls) << c.name;
  EXPECT_EQ(f.callsToday, c.expected.callsToday) << c.name;
  EXPECT_EQ(f.numberA, c.expected.numberA) << c.name;
  EXPECT_EQ(f.textA, c.expected.textA) << c.name;
  EXPECT_EQ(f.boardName, c.expected.boardName) << c.name;
  EXPECT_EQ(f.clamped, c.expected.clamped) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FitFiguresTest,
    testing::Values(
        FitCase{"fits", Host(48213, 37, 412, "Eva Hale"), HostEncoding::Cp437,
                Board(48213, 37, 412, "Eva Hale", {})},
        FitCase{"past every width", Host(std::int64_t{1} << 31, 70000, 40000, std::string(31, 'x')),
                HostEncoding::Cp437,
                Board(std::numeric_limits<std::int32_t>::max(), 65535, 32767, std::string(30, 'x'),
                      {"TotalCalls", "CallsToday", "NumberA", "TextA"})},
        FitCase{"below every width", Host(-(std::int64_t{1} << 40), -1, -40000, ""),
                HostEncoding::Cp437,
                Board(std::numeric_limits<std::int32_t>::min(), 0, -32768, "",
                      {"TotalCalls", "CallsToday", "NumberA"})},
        // UTF-8 from a host of today becomes the CP437 code of each character.
        FitCase{"UTF-8 to CP437", Host(0, 0, 0, "Zo\xc3\xab \xe2\x94\x80", "Caf\xc3\xa9"),
                HostEncoding::Utf8OrCp437, Board(0, 0, 0, "Zo\x89 \xc4", {}, "Caf\x82")},
        // CP437 bytes stay as they are; control bytes never reach a caller.
        FitCase{"CP437 kept, controls replaced", Host(0, 0, 0, "\x8e\x1b[2J\x7f"),
                HostEncoding::Cp437, Board(0, 0, 0, "\x8e?[2J?", {})},
        // A cut counts on the CP437 text: 30 two-byte UTF-8 characters fit.
        FitCase{"cut after conversion",
                Host(0, 0, 0, "",
                     [] {
                       std::string s;
                       for (int i = 0; i < 31; ++i) s += "\xc3\xa9";
                       return s;
                     }()),
                HostEncoding::Utf8OrCp437,
                Board(0, 0, 0, "", {"BoardName"}, std::string(30, '\x82'))}));

TEST(BuildFigureRecords, FillsTheFieldsTheDoorReadsAndLeavesTheRestZero) {
  BoardFigures f;
  f.totalCalls = 48213;
  f.callsToday = 37;
  f.countA = 5873;
  f.countB = 1204;
  f.totalA = 1654032;
  f.totalB = 389120;
  f.numberA = 412;
  f.numberB = -5;
  f.textA = "Eva Hale";
  f.textB = "Tom Beck";
  f.boardName = "Kelvarin Point BBS";
  f.sysopName = "Ann Marsh";
  f.bbsLocation = "Harwich, Essex";
  const FigureRecords r = BuildFigureRecords(f);
  const hostfiles::BoardTotalsRecord& t = r.boardTotals;
  EXPECT_EQ(t.TotalCalls(), 48213);
  EXPECT_EQ(t.CallsToday(), 37);
  EXPECT_EQ(t.CountA(), 5873);
  EXPECT_EQ(t.CountB(), 1204);
  EXPECT_EQ(t.TotalA(), 1654032);
  EXPECT_EQ(t.TotalB(), 389120);
  EXPECT_EQ(t.NumberA(), 412);
  EXPECT_EQ(t.NumberB(), -5);
  EXPECT_EQ(t.TextA().Str(), "Eva Hale");
  EXPECT_EQ(t.TextB().Str(), "Tom Beck");
  EXPECT_EQ(r.nodeConfig.BoardName().Str(), "Kelvarin Point BBS");
  EXPECT_EQ(r.nodeConfig.SysopName().Str(), "Ann Marsh");
  EXPECT_EQ(r.nodeConfig.BbsLocation().Str(), "Harwich, Essex");

  const auto zero = [](std::uint8_t b) { return b == 0; };
  EXPECT_TRUE(std::all_of(r.lastCaller.Bytes().begin(), r.lastCaller.Bytes().end(), zero));
  // The node configuration: nothing but the three texts.
  const auto config = r.nodeConfig.Bytes();
  EXPECT_TRUE(std::all_of(config.begin(), config.begin() + 501, zero));
  EXPECT_TRUE(std::all_of(config.begin() + 532 + 10, config.begin() + 5271, zero));
  EXPECT_TRUE(std::all_of(config.begin() + 5271 + 15, config.end(), zero));
  // The totals: the reserved ranges between the fields.
  const auto totals = t.Bytes();
  EXPECT_TRUE(std::all_of(totals.begin() + 4, totals.begin() + 17, zero));
  EXPECT_TRUE(std::all_of(totals.begin() + 19, totals.begin() + 23, zero));
  EXPECT_TRUE(std::all_of(totals.begin() + 35, totals.begin() + 73, zero));
}

// ---- text:FILE ----------------------------------------------------------

using fixture::text::FullText;

TEST(TextFigures, ReadsEveryFieldToItsPlace) {
  const FiguresRead read = ParseTextFigures("figures.txt", FullText);
  ASSERT_TRUE(read.figures) << FaultText(*read.fault);
  const BoardFigures& f = *read.figures;
  EXPECT_EQ(f.totalCalls, 48213);
  EXPECT_EQ(f.callsToday, 37);
  EXPECT_EQ(f.countB, 1204);
  EXPECT_EQ(f.totalB, 389120);
  EXPECT_EQ(f.countA, 5873);
  EXPECT_EQ(f.totalA, 0x193D10);
  EXPECT_EQ(f.numberA, 412);
  EXPECT_EQ(f.textA, "Eva Hale");
  EXPECT_EQ(f.numberB, -5);
  EXPECT_EQ(f.textB, "Tom \"TB\" Beck");
  EXPECT_EQ(f.boardName, "Kelvarin Point BBS");
  EXPECT_EQ(f.sysopName, "Ann Marsh");
  EXPECT_EQ(f.bbsLocation, "Harwich \xaf Essex");
  EXPECT_TRUE(f.clamped.empty());
}

// The sample board's description of its BBS.DAT is a figures file as it
// stands: the same form, the same names.
TEST(TextFigures, TheSampleBoardTotalsAreAFiguresFile) {
  std::ifstream in(std::string(KELVARIN_SOURCE_DIR) + "/examples/bbs.dat.txt", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const FiguresRead read = ParseTextFigures("bbs.dat.txt", text.str());
  ASSERT_TRUE(read.figures) << FaultText(*read.fault);
  EXPECT_EQ(read.figures->totalCalls, 48213);
  EXPECT_EQ(read.figures->textB, "Tom Beck");
}

TEST(TextFigures, AnEmptyFileIsABoardWithNoFigures) {
  const FiguresRead read = ParseTextFigures("figures.txt", "# nothing yet\n");
  ASSERT_TRUE(read.figures);
  EXPECT_EQ(read.figures->totalCalls, 0);
  EXPECT_EQ(read.figures->boardName, "");
}

TEST(TextFigures, ValuesPastTheirFieldAreClampedAndNamed) {
  const FiguresRead read = ParseTextFigures(
      "figures.txt", "CallsToday = 70000\nTextA = \"" + std::string(40, 'a') + "\"\n");
  ASSERT_TRUE(read.figures);
  EXPECT_EQ(read.figures->callsToday, 65535);
  EXPECT_EQ(read.figures->textA, std::string(30, 'a'));
  EXPECT_EQ(read.figures->clamped, (Strings{"CallsToday", "TextA"}));
}

struct BadTextCase {
  const char* text;
  int line;
  const char* problem;
};

class BadTextFiguresTest : public testing::TestWithParam<BadTextCase> {};

TEST_P(BadTextFiguresTest, IsAFaultNamingTheLine) {
  const BadTextCase& c = GetParam();
  const FiguresRead read = ParseTextFigures("/srv/figures.txt", c.text);
  ASSERT_FALSE(read.figures);
  ASSERT_TRUE(read.fault);
  EXPECT_EQ(read.fault->file, "/srv/figures.txt");
  EXPECT_EQ(read.fault->line, c.line);
  EXPECT_NE(read.fault->problem.find(c.problem), std::string::npos) << read.fault->problem;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadTextFiguresTest,
    testing::Values(BadTextCase{"TotalCalls = 1\nComIrq = 4\n", 2, "unknown field 'ComIrq'"},
                    BadTextCase{"TotalCalls = 1\n\nTotalCalls = 2\n", 3,
                                "given twice (first on line 1)"},
                    BadTextCase{"CallsToday 37\n", 1, "expected Name = value"},
                    BadTextCase{"CountA = lots\n", 1, "CountA: 'lots' is not a number"},
                    BadTextCase{"CountA = 99999999999999\n", 1, "out of range"},
                    BadTextCase{"TextA = Eva\n", 1, "TextA: a text must be in double quotes"},
                    BadTextCase{"BoardName = \"Caf\xc3\xa9\"\n", 1, "outside printable ASCII"},
                    BadTextCase{"SysopName = \"Ann\" Marsh\n", 1, "after the closing quote"},
                    BadTextCase{"Text\x1b[2JA = \"x\"\n", 1, "Text\\x1b[2JA"}));

// ---- reading the files --------------------------------------------------

TEST(TextFigures, ReadsTheFileTheSettingNames) {
  const HostTree tree;
  tree.Write("figures.txt", FullText);
  const FiguresRead read = ReadFigures(
      ParseFiguresSource("text:" + tree.Path("figures.txt")).source.value(), platform::DosDate{});
  ASSERT_TRUE(read.figures) << FaultText(*read.fault);
  EXPECT_EQ(read.figures->sysopName, "Ann Marsh");
}

struct FileCase {
  const char* name;
  std::function<std::string(const HostTree&)> make;  // the path to read
  const char* problem;
};

class UnreadableFiguresFileTest : public testing::TestWithParam<FileCase> {};

TEST_P(UnreadableFiguresFileTest, IsAFaultNamingTheFile) {
  const HostTree tree;
  const std::string path = GetParam().make(tree);
  const FiguresRead read = ReadTextFigures(path);
  ASSERT_TRUE(read.fault) << GetParam().name;
  EXPECT_NE(read.fault->problem.find(GetParam().problem), std::string::npos) << read.fault->problem;
  EXPECT_NE(FaultText(*read.fault).find(tree.Root()), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableFiguresFileTest,
    testing::Values(FileCase{"missing", [](const HostTree& tree) { return tree.Path("none.txt"); },
                             "does not exist"},
                    FileCase{"a link at the name",
                             [](const HostTree& tree) {
                               tree.Write("real.txt", FullText);
                               tree.Link("figures.txt", tree.Path("real.txt"));
                               return tree.Path("figures.txt");
                             },
                             "symbolic link"},
                    // A FIFO nobody writes to would hold the door forever.
                    FileCase{"a FIFO",
                             [](const HostTree& tree) {
                               ::mkfifo(tree.Path("fifo").c_str(), 0600);
                               return tree.Path("fifo");
                             },
                             "not a regular file"},
                    FileCase{"a directory",
                             [](const HostTree& tree) {
                               tree.MakeDirectory("dir");
                               return tree.Path("dir");
                             },
                             "not a regular file"},
                    FileCase{"too big",
                             [](const HostTree& tree) {
                               tree.Write("big.txt", std::string(64 * 1024 + 1, '#'));
                               return tree.Path("big.txt");
                             },
                             "65537 bytes"}));

TEST(FiguresFiles, NoLinkBelowTheSourceIsFollowed) {
  const HostTree outside;
  outside.Write("ctrl/main.ini", "name = Elsewhere\n");
  const HostTree tree;
  tree.Link("ctrl", outside.Path("ctrl"));
  const figures::SourceFile read = figures::ReadBelow(tree.Root(), "ctrl/main.ini", 1024);
  ASSERT_TRUE(read.fault);
  EXPECT_EQ(read.fault->file, tree.Path("ctrl"));
  EXPECT_NE(read.fault->problem.find("symbolic link"), std::string::npos);
  EXPECT_TRUE(read.bytes.empty());
}

TEST(FiguresFiles, TheSourceItselfMayBeALink) {
  const HostTree tree;
  tree.Write("real/ctrl/main.ini", "name = Here\n");
  tree.Link("sbbs", tree.Path("real"));
  const figures::SourceFile read = figures::ReadBelow(tree.Path("sbbs"), "ctrl/main.ini", 1024);
  ASSERT_FALSE(read.fault) << FaultText(*read.fault);
  EXPECT_EQ(read.bytes, "name = Here\n");
}

TEST(FiguresFiles, AMissingFileOrDirectoryIsMissingNotAFault) {
  const HostTree tree;
  tree.MakeDirectory("ctrl");
  EXPECT_TRUE(figures::ReadBelow(tree.Root(), "ctrl/dsts.ini", 1024).missing);
  EXPECT_TRUE(figures::ReadBelow(tree.Root(), "data/user/user.tab", 1024).missing);
  EXPECT_FALSE(figures::LookBelow(tree.Root(), "ctrl/dsts.ini").exists);
}

TEST(FiguresFiles, NoNameClimbsOutOfTheSource) {
  const HostTree tree;
  tree.Write("a/b.txt", "x");
  for (const char* name : {"a/../a/b.txt", "./a/b.txt", "a//b.txt"}) {
    const figures::SourceFile read = figures::ReadBelow(tree.Root(), name, 1024);
    ASSERT_TRUE(read.fault) << name;
    EXPECT_NE(read.fault->problem.find("names no file inside"), std::string::npos);
  }
}

}  // namespace
}  // namespace host
