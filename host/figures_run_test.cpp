#include "host/figures_run.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/figures_boards_fixture.h"
#include "host/figures_fixture.h"

namespace host {
namespace {

using fixture::HostTree;

TEST(StatisticsNodeSuffix, IsTheFirstParameterExactlyAsTheScreenTakesIt) {
  const struct {
    std::vector<std::string> args;
    std::optional<char> suffix;
  } cases[] = {
      {{}, std::nullopt},       {{"-N3"}, '3'},          {{"-N0", "-L"}, '0'},
      {{"-n3"}, std::nullopt},  {{"/N3"}, std::nullopt}, {{"-L", "-N3"}, std::nullopt},
      {{"-N12"}, std::nullopt}, {{"-Nx"}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StatisticsNodeSuffix(c.args), c.suffix) << (c.args.empty() ? "" : c.args[0]);
  }
  EXPECT_EQ(StatisticsFileNames('3'),
            (std::array<std::string, 3>{"Express.CF3", "LASTCALL.DAT", "bbs.dat"}));
  EXPECT_EQ(StatisticsFileNames(std::nullopt)[0], "Express.CF");
}

TEST(OnFiguresDrive, IsTheRootOfDriveH) {
  const struct {
    const char* directory;
    bool on;
  } cases[] = {
      {"H:\\", true},    {"h:\\", true},    {"H:", true},         {"H:/", true},
      {"H:\\.\\", true}, {"H:\\\\", true},  {"H:\\FIG\\", false}, {"H:\\.", false},
      {"H:\\ ", false},  {"C:\\", false},   {"DATA\\", false},    {"", false},
      {"H", false},      {"\\H:\\", false},
  };
  for (const auto& c : cases) EXPECT_EQ(OnFiguresDrive(c.directory), c.on) << c.directory;
}

platform::Settings WithFigures(const std::string& value, const std::string& driveH = "") {
  platform::Settings settings;
  settings.host.figures = value;
  settings.drives['H' - 'A'] = driveH;
  return settings;
}

TEST(PlanFigures, ReadsTheSourceOnlyForARunThatShowsIt) {
  EXPECT_FALSE(PlanFigures(platform::Settings{}, {}, true));
  const HostTree tree;
  fixture::text::MakeBoard(tree);
  const platform::Settings settings = WithFigures("text:" + tree.Path("figures.txt"));

  const std::optional<FiguresPlan> unread = PlanFigures(settings, {"-N2"}, false);
  ASSERT_TRUE(unread);
  EXPECT_FALSE(unread->read);
  EXPECT_FALSE(ProblemOf(*unread));
  EXPECT_EQ(unread->suffix, '2');

  const std::optional<FiguresPlan> read = PlanFigures(settings, {}, true);
  ASSERT_TRUE(read && read->read);
  EXPECT_FALSE(ProblemOf(*read));
  ASSERT_TRUE(read->figures.figures);
  EXPECT_EQ(read->figures.figures->totalCalls, 48213);
  EXPECT_EQ(read->value, "text:" + tree.Path("figures.txt"));
}

// What a run and --check say when the plan cannot serve: the setting at
// fault, its value, and for a source the file and what was wrong in it.
TEST(PlanFigures, EachProblemNamesItsSetting) {
  const HostTree tree;
  tree.Write("figures.txt", "TotalCalls = many\n");
  const std::string bad = "text:" + tree.Path("figures.txt");
  const struct {
    const char* what;
    platform::Settings settings;
    const char* setting;
    std::string value;
    bool source;
    std::string problem;  // a part of it
  } cases[] = {
      {"no kind", WithFigures("/sbbs"), "KELVARIN_FIGURES", "/sbbs", false, "KIND:PATH"},
      {"the drive taken", WithFigures(bad, "/srv/h"), "KELVARIN_DRIVE_H", "/srv/h", false,
       "is the drive the board's figures go on while KELVARIN_FIGURES is set"},
      {"a bad source", WithFigures(bad), "KELVARIN_FIGURES", bad, true,
       tree.Path("figures.txt") + " line 1: TotalCalls: 'many' is not a number"},
      {"a missing directory", WithFigures("mystic:" + tree.Path("none")), "KELVARIN_FIGURES",
       "mystic:" + tree.Path("none"), true, tree.Path("none")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<FiguresPlan> plan = PlanFigures(c.settings, {}, true);
    ASSERT_TRUE(plan);
    const std::optional<FiguresProblem> problem = ProblemOf(*plan);
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->setting, c.setting);
    EXPECT_EQ(problem->value, c.value);
    EXPECT_EQ(problem->source, c.source);
    EXPECT_NE(problem->problem.find(c.problem), std::string::npos) << problem->problem;
  }
}

TEST(KitNodeConfig, HasTheBoardAndTheDoorsOwnColours) {
  BoardFigures figures;
  figures.boardName = "Kelvarin Point BBS";
  figures.sysopName = "Ann Marsh";
  figures.bbsLocation = "Harwich";
  const hostfiles::NodeConfigRecord config = KitNodeConfig(figures);
  EXPECT_EQ(std::string(config.BoardName().View()), "Kelvarin Point BBS");
  EXPECT_EQ(std::string(config.SysopName().View()), "Ann Marsh");
  EXPECT_EQ(std::string(config.BbsLocation().View()), "Harwich");
  EXPECT_EQ(std::string(config.ColourString1().View()), "\x1b[0;37m");
  EXPECT_EQ(std::string(config.ColourString2().View()), "\x1b[0;1;34m");
  EXPECT_EQ(std::string(config.ColourString3().View()), "\x1b[0;1;37m");
  EXPECT_EQ(std::string(config.ColourString4().View()), "\x1b[0;34m");
  // The door opens the port at its standard address: no IRQ, no address.
  EXPECT_EQ(config.ComIrq(), 0);
  EXPECT_EQ(config.ComBaseAddress(), 0);
}

// The text form a sysop is shown is a text: source of the same figures.
TEST(FiguresText, IsReadBackAsTheSameFigures) {
  const FiguresRead full = ParseTextFigures("figures.txt", fixture::text::FullText);
  ASSERT_TRUE(full.figures);
  BoardFigures odd;
  odd.totalCalls = -2147483647 - 1;
  odd.callsToday = 65535;
  odd.numberB = -32768;
  odd.textA = std::string("\"\\\xff") + std::string(27, 'x');
  odd.boardName = "Caf\x82";
  for (const BoardFigures& figures : {*full.figures, odd}) {
    const std::string text = FiguresText(figures);
    const FiguresRead back = ParseTextFigures("again.txt", text);
    ASSERT_TRUE(back.figures) << FaultText(*back.fault) << "\n" << text;
    const BoardFigures& b = *back.figures;
    EXPECT_EQ(b.totalCalls, figures.totalCalls);
    EXPECT_EQ(b.callsToday, figures.callsToday);
    EXPECT_EQ(b.countA, figures.countA);
    EXPECT_EQ(b.countB, figures.countB);
    EXPECT_EQ(b.totalA, figures.totalA);
    EXPECT_EQ(b.totalB, figures.totalB);
    EXPECT_EQ(b.numberA, figures.numberA);
    EXPECT_EQ(b.numberB, figures.numberB);
    EXPECT_EQ(b.textA, figures.textA);
    EXPECT_EQ(b.textB, figures.textB);
    EXPECT_EQ(b.boardName, figures.boardName);
    EXPECT_EQ(b.sysopName, figures.sysopName);
    EXPECT_EQ(b.bbsLocation, figures.bbsLocation);
    EXPECT_TRUE(b.clamped.empty());
  }
  EXPECT_EQ(FiguresText(*full.figures),
            "TotalCalls = 48213\nCallsToday = 37\nCountA = 5873\nCountB = 1204\n"
            "TotalA = 1654032\nTotalB = 389120\nNumberA = 412\nNumberB = -5\n"
            "TextA = \"Eva Hale\"\nTextB = \"Tom \\x22TB\\x22 Beck\"\n"
            "BoardName = \"Kelvarin Point BBS\"\nSysopName = \"Ann Marsh\"\n"
            "BbsLocation = \"Harwich \\xAF Essex\"\n");
}

}  // namespace
}  // namespace host
