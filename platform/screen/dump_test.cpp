#include "platform/screen/dump.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace platform {
namespace {

// 4 by 2: "Hi" yellow on blue, an ESC cell, a blinking light-red "<"; then a
// code 0, a light shade, a smiley and "&" in white on red. The cursor stands
// in column 2 of row 2.
TextScreen Fixture() {
  TextScreen s(4, 2);
  s.At(1, 1) = {'H', 0x1E};
  s.At(2, 1) = {'i', 0x1E};
  s.At(3, 1) = {27, 0x07};
  s.At(4, 1) = {'<', 0x8C};
  s.At(1, 2) = {0, 0x07};
  s.At(2, 2) = {0xB0, 0x07};
  s.At(3, 2) = {1, 0x4F};
  s.At(4, 2) = {'&', 0x4F};
  s.GotoXY(2, 2);
  return s;
}

TEST(ScreenDump, TextIsOneLineOfGlyphsPerRow) {
  EXPECT_EQ(RenderScreenDump(Fixture(), DumpFormat::Txt),
            "Hi\u2190<\n"
            " \u2591\u263A&\n");
}

TEST(ScreenDump, TextOfAFullScreenHasEveryColumnOnEveryRow) {
  TextScreen s;
  const std::string dump = RenderScreenDump(s, DumpFormat::Txt);
  EXPECT_EQ(dump.size(), 25u * 81u);
  EXPECT_EQ(dump.substr(0, 81), std::string(80, ' ') + "\n");
}

TEST(ScreenDump, AttributesAreTwoHexDigitsPerCell) {
  EXPECT_EQ(RenderScreenDump(Fixture(), DumpFormat::Attr), "1E1E078C\n07074F4F\n");
}

TEST(ScreenDump, AnsiRedrawsTheScreenAndPlacesTheCursor) {
  EXPECT_EQ(RenderScreenDump(Fixture(), DumpFormat::Ans),
            "\x1b[0m\x1b[2J\x1b[1;1H"
            "\x1b[0;1;33;44mHi"
            "\x1b[0;37;40m "  // the ESC cell
            "\x1b[0;1;5;31;40m<"
            "\x1b[2;1H"
            "\x1b[0;37;40m \xB0"  // code 0 as a blank, then the shade byte
            "\x1b[0;1;37;41m\x01&"
            "\x1b[2;2H\x1b[0m");
}

struct ControlCase {
  int code;
  char written;
};

class AnsiControlCodes : public ::testing::TestWithParam<ControlCase> {};

TEST_P(AnsiControlCodes, ThoseATerminalActsOnAreWrittenAsBlanks) {
  TextScreen s(1, 1);
  s.At(1, 1) = {static_cast<std::uint8_t>(GetParam().code), 0x07};
  EXPECT_EQ(RenderScreenDump(s, DumpFormat::Ans),
            std::string("\x1b[0m\x1b[2J\x1b[1;1H\x1b[0;37;40m") + GetParam().written +
                "\x1b[1;1H\x1b[0m");
}

INSTANTIATE_TEST_SUITE_P(
    ScreenDump, AnsiControlCodes,
    ::testing::Values(ControlCase{0, ' '}, ControlCase{7, ' '}, ControlCase{8, ' '},
                      ControlCase{9, ' '}, ControlCase{10, ' '}, ControlCase{12, ' '},
                      ControlCase{13, ' '}, ControlCase{27, ' '}, ControlCase{5, ' '},
                      ControlCase{11, ' '}, ControlCase{14, ' '}, ControlCase{15, ' '},
                      ControlCase{24, ' '}, ControlCase{26, ' '}, ControlCase{1, '\x01'},
                      ControlCase{3, '\x03'}, ControlCase{16, '\x10'}, ControlCase{25, '\x19'},
                      ControlCase{31, '\x1f'}, ControlCase{127, '\x7f'}, ControlCase{0xDB, '\xdb'},
                      ControlCase{'A', 'A'}));

TEST(ScreenDump, HtmlIsAPageWithTheEscapedScreenInItsColours) {
  const std::string html = RenderScreenDump(Fixture(), DumpFormat::Html);
  EXPECT_EQ(html.rfind("<!DOCTYPE html>\n", 0), 0u);
  EXPECT_NE(html.find("<meta charset=\"utf-8\">"), std::string::npos);
  EXPECT_NE(html.find(".f14 { color: #FFFF55; }"), std::string::npos);
  EXPECT_NE(html.find(".f6 { color: #AA5500; }"), std::string::npos);
  EXPECT_NE(html.find(".b1 { background-color: #0000AA; }"), std::string::npos);
  EXPECT_NE(html.find(".blink { animation:"), std::string::npos);
  EXPECT_NE(html.find("<pre>"
                      "<span class=\"f14 b1\">Hi</span>"
                      "<span class=\"f7 b0\">\u2190</span>"
                      "<span class=\"f12 b0 blink\">&lt;</span>\n"
                      "<span class=\"f7 b0\"> \u2591</span>"
                      "<span class=\"f15 b4\">\u263A&amp;</span>\n"
                      "</pre>"),
            std::string::npos);
  EXPECT_NE(html.find("</html>\n"), std::string::npos);
}

TEST(ScreenDump, HtmlEscapesEveryMarkupCharacter) {
  TextScreen s(5, 1);
  const char* text = "<&>\"'";
  for (int c = 0; c < 5; ++c) {
    s.At(c + 1, 1) = {static_cast<std::uint8_t>(text[c]), 0x07};
  }
  EXPECT_NE(RenderScreenDump(s, DumpFormat::Html)
                .find("<span class=\"f7 b0\">&lt;&amp;&gt;&quot;&#39;</span>"),
            std::string::npos);
}

struct ExtensionCase {
  const char* path;
  std::optional<DumpFormat> format;
};

class DumpExtension : public ::testing::TestWithParam<ExtensionCase> {};

TEST_P(DumpExtension, ChoosesTheFormatInAnyCase) {
  EXPECT_EQ(DumpFormatFor(GetParam().path), GetParam().format);
}

INSTANTIATE_TEST_SUITE_P(ScreenDump, DumpExtension,
                         ::testing::Values(ExtensionCase{"screen.txt", DumpFormat::Txt},
                                           ExtensionCase{"/var/log/NODE1.TXT", DumpFormat::Txt},
                                           ExtensionCase{"s.Attr", DumpFormat::Attr},
                                           ExtensionCase{"a.b/s.ans", DumpFormat::Ans},
                                           ExtensionCase{"s.HTML", DumpFormat::Html},
                                           ExtensionCase{"s.htm", std::nullopt},
                                           ExtensionCase{"s.txt.gz", std::nullopt},
                                           ExtensionCase{"screen", std::nullopt},
                                           ExtensionCase{"dump.txt/screen", std::nullopt},
                                           ExtensionCase{"s.", std::nullopt},
                                           ExtensionCase{"", std::nullopt}));

class ScreenDumpFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "screen_dump_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::filesystem::path dir_;
};

TEST_F(ScreenDumpFile, WritesTheFormatOfTheExtension) {
  const TextScreen s = Fixture();
  for (auto [name, format] :
       {std::pair{"s.TXT", DumpFormat::Txt}, std::pair{"s.attr", DumpFormat::Attr},
        std::pair{"s.ans", DumpFormat::Ans}, std::pair{"s.html", DumpFormat::Html}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(WriteScreenDump(s, (dir_ / name).string()), "");
    EXPECT_EQ(Read(dir_ / name), RenderScreenDump(s, format));
  }
}

TEST_F(ScreenDumpFile, ReplacesAnOlderDumpWhole) {
  std::ofstream(dir_ / "s.attr") << std::string(1000, 'x');
  EXPECT_EQ(WriteScreenDump(Fixture(), (dir_ / "s.attr").string()), "");
  EXPECT_EQ(Read(dir_ / "s.attr"), "1E1E078C\n07074F4F\n");
}

// A link or a FIFO planted at the dump's name is replaced by the dump: the
// link's target is never written, and nothing waits for a FIFO's reader.
TEST_F(ScreenDumpFile, WhatWasPlantedAtTheNameIsReplacedNotFollowed) {
  std::ofstream(dir_ / "victim") << "keep";
  std::filesystem::create_symlink(dir_ / "victim", dir_ / "link.attr");
  ASSERT_EQ(::mkfifo((dir_ / "fifo.attr").c_str(), 0600), 0);
  for (const char* name : {"link.attr", "fifo.attr"}) {
    EXPECT_EQ(WriteScreenDump(Fixture(), (dir_ / name).string()), "") << name;
    EXPECT_EQ(Read(dir_ / name), "1E1E078C\n07074F4F\n") << name;
  }
  EXPECT_EQ(Read(dir_ / "victim"), "keep");
}

TEST_F(ScreenDumpFile, SaysWhyItCouldNotWrite) {
  EXPECT_EQ(WriteScreenDump(Fixture(), (dir_ / "s.png").string()),
            "the extension must be .txt, .attr, .ans or .html");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "s.png"));
  EXPECT_EQ(WriteScreenDump(Fixture(), (dir_ / "missing" / "s.txt").string()),
            "No such file or directory");
  std::filesystem::create_directory(dir_ / "d.txt");
  EXPECT_EQ(WriteScreenDump(Fixture(), (dir_ / "d.txt").string()), "Is a directory");
}

}  // namespace
}  // namespace platform
