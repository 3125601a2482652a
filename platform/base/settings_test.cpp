#include "platform/base/settings.h"

#include "platform/base/settings_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace platform {
namespace {

namespace fs = std::filesystem;

SettingLookup Env(std::map<std::string, std::string> env) {
  return MapSettings(std::move(env)).lookup;
}

// ---- one COM port's value ------------------------------------------------------

struct GoodCase {
  int port;
  const char* value;
  UartVariant variant;
  std::uint16_t base;
  std::uint8_t irq;
  std::uint32_t baud;
  bool paced;
};
class ComSettingGood : public ::testing::TestWithParam<GoodCase> {};

TEST_P(ComSettingGood, Parses) {
  std::string why;
  const auto setting = ParseComSetting(GetParam().port, GetParam().value, why);
  ASSERT_TRUE(setting) << why;
  EXPECT_EQ(setting->kind, LineKind::Loopback);
  EXPECT_EQ(setting->uart.variant, GetParam().variant);
  EXPECT_EQ(setting->uart.base, GetParam().base);
  EXPECT_EQ(setting->uart.irq, GetParam().irq);
  EXPECT_EQ(setting->baud, GetParam().baud);
  EXPECT_EQ(setting->uart.paced, GetParam().paced);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ComSettingGood,
    ::testing::Values(GoodCase{0, "loopback", UartVariant::Uart16550A, 0x3F8, 4, 38400, false},
                      GoodCase{1, "LOOPBACK", UartVariant::Uart16550A, 0x2F8, 3, 38400, false},
                      GoodCase{3, "loopback,chip=8250", UartVariant::Uart8250, 0x2E8, 3, 38400,
                               false},
                      GoodCase{2, "loopback,chip=16450,base=2e8,irq=5", UartVariant::Uart16450,
                               0x2E8, 5, 38400, false},
                      GoodCase{7, "loopback,base=0x3220h,baud=9600,paced,chip=16550",
                               UartVariant::Uart16550, 0x3220, 3, 9600, true},
                      GoodCase{4, "loopback,irq=15,baud=115200", UartVariant::Uart16550A, 0x4220,
                               15, 115200, false}));

class ComSettingBad : public ::testing::TestWithParam<const char*> {};

TEST_P(ComSettingBad, IsRefusedWithAReason) {
  std::string why;
  EXPECT_FALSE(ParseComSetting(0, GetParam(), why));
  EXPECT_FALSE(why.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ComSettingBad,
    ::testing::Values("tcp:2323", "loopback:x", "loopback,chip=16750",
                      "loopback,base=", "loopback,base=xyz", "loopback,base=FFFF", "loopback,irq=0",
                      "loopback,irq=16", "loopback,baud=1", "loopback,baud=115201",
                      "loopback,speed=9600", "loopback,", "loopback,paced=1", "", "loopback,telnet",
                      "loopback,stall=5", "tty", "tty:/dev/ttyS0,clocal=1", "tcp:host:23,clocal",
                      "stdio:x", "fd", "fd:x", "tcp:host", "tcp-listen:host:70000", "tcp:host:0",
                      "tcp:host:23,stall=x", "tcp:host:23,stall=86401", "tcp:host:23,telnet=1",
                      "serial:/dev/ttyS0", "tcp-listen::2323", "tcp-listen:*:23,wait=0",
                      "tcp-listen:*:23,wait=x", "tcp-listen:*:23,wait=86401", "tcp:host:23,wait=5",
                      "tty:/dev/ttyS0,wait=5", "tcp:host:23,timeout=0",
                      "tcp:host:23,timeout=", "tcp:host:23,timeout=3601",
                      "tcp-listen:*:23,timeout=5", "fd:3,timeout=5", "fd:3,ttype-wait=500",
                      "fd:3,telnet,ttype-wait=5001", "fd:3,telnet,ttype-wait=x",
                      "fd:3,telnet,ttype-wait=", "loopback,ttype-wait=10", "loopback,term=vt",
                      "stdio,term=xterm", "stdio,term", "fd:3,term=VT100"),
    // The value's letters and digits, after its place in the list (two
    // values may differ only in their punctuation).
    [](const auto& test) {
      std::string name = std::to_string(test.index) + "_";
      for (const char* c = test.param; *c != '\0'; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c)) != 0) name += *c;
      }
      return name;
    });

struct LinkCase {
  const char* value;
  const char* kind;
  const char* args;
  bool telnet;
  bool utf8;
  bool clocal;
  std::uint32_t stall;
  bool paced;
  std::uint32_t wait = 0;
  std::uint32_t timeout = 10;
  TermProfile term = TermProfile::Auto;
  std::uint32_t typeWait = 500;
  bool charsetGiven = false;
};
class ComSettingLink : public ::testing::TestWithParam<LinkCase> {};

TEST_P(ComSettingLink, Parses) {
  const LinkCase& c = GetParam();
  std::string why;
  const auto setting = ParseComSetting(0, c.value, why);
  ASSERT_TRUE(setting) << why;
  EXPECT_EQ(LineKindName(setting->kind), c.kind);
  EXPECT_EQ(setting->args, c.args);
  EXPECT_EQ(setting->link.telnet, c.telnet);
  EXPECT_EQ(setting->link.utf8, c.utf8);
  EXPECT_EQ(setting->link.clocal, c.clocal);
  EXPECT_EQ(setting->link.stallSeconds, c.stall);
  EXPECT_EQ(setting->uart.paced, c.paced);
  EXPECT_EQ(setting->link.waitSeconds, c.wait);
  EXPECT_EQ(setting->link.connectSeconds, c.timeout);
  EXPECT_EQ(setting->link.term, c.term);
  EXPECT_EQ(setting->link.typeWaitMs, c.typeWait);
  EXPECT_EQ(setting->link.charsetGiven, c.charsetGiven);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ComSettingLink,
    ::testing::Values(LinkCase{"tcp-listen:127.0.0.1:2323", "tcp-listen", "127.0.0.1:2323", false,
                               false, false, 120, false},
                      LinkCase{"TCP-Listen:*:23,Telnet,UTF8", "tcp-listen", "*:23", true, true,
                               false, 120, false, 0, 10, TermProfile::Auto, 500, true},
                      LinkCase{"tcp:[::1]:2323,stall=30,paced", "tcp", "[::1]:2323", false, false,
                               false, 30, true},
                      LinkCase{"fd:3,telnet,stall=0", "fd", "3", true, false, false, 0, false},
                      LinkCase{"stdio,utf8", "stdio", "", false, true, false, 120, false, 0, 10,
                               TermProfile::Auto, 500, true},
                      LinkCase{"fd:3,utf8,telnet,CP437", "fd", "3", true, false, false, 120, false,
                               0, 10, TermProfile::Auto, 500, true},
                      LinkCase{"tty:/dev/ttyUSB0,clocal,baud=2400,paced", "tty", "/dev/ttyUSB0",
                               false, false, true, 120, true},
                      LinkCase{"tcp-listen:0.0.0.0:23,wait=300,telnet", "tcp-listen", "0.0.0.0:23",
                               true, false, false, 120, false, 300},
                      LinkCase{"tcp:bbs.example:23,Timeout=3", "tcp", "bbs.example:23", false,
                               false, false, 120, false, 0, 3},
                      LinkCase{"fd:3,TTYPE-Wait=0,telnet", "fd", "3", true, false, false, 120,
                               false, 0, 10, TermProfile::Auto, 0},
                      LinkCase{"stdio,telnet,ttype-wait=5000", "stdio", "", true, false, false, 120,
                               false, 0, 10, TermProfile::Auto, 5000},
                      LinkCase{"tcp-listen:*:23,telnet,term=vt", "tcp-listen", "*:23", true, false,
                               false, 120, false, 0, 10, TermProfile::Vt},
                      LinkCase{"stdio,term=ANSI,utf8", "stdio", "", false, true, false, 120, false,
                               0, 10, TermProfile::Ansi, 500, true},
                      LinkCase{"fd:3,term=vt,term=auto", "fd", "3", false, false, false, 120, false,
                               0, 10, TermProfile::Auto}));

// ---- the FOSSIL service's ports --------------------------------------------------

TEST(FossilSetting, Parses) {
  struct Row {
    const char* value;
    std::vector<std::uint8_t> ports;
  };
  for (const Row& row : {Row{"1", {0}}, Row{"1,2", {0, 1}}, Row{"8, 3", {7, 2}}}) {
    std::string why;
    const auto ports = ParseFossilSetting(row.value, why);
    ASSERT_TRUE(ports) << row.value << ": " << why;
    EXPECT_EQ(*ports, row.ports) << row.value;
  }
  for (const char* bad : {"", "0", "9", "1,", ",1", "1,1", "com1", "12", "1;2"}) {
    std::string why;
    EXPECT_FALSE(ParseFossilSetting(bad, why)) << bad;
    EXPECT_FALSE(why.empty()) << bad;
  }
}

// ---- a TCP address -----------------------------------------------------------

struct SplitCase {
  const char* args;
  bool listening;
  const char* host;  // null: refused
  std::uint16_t port;
};
class SplitHostPortTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitHostPortTest, Splits) {
  std::string host;
  std::uint16_t port = 0;
  std::string why;
  const bool ok = SplitHostPort(GetParam().args, GetParam().listening, host, port, why);
  ASSERT_EQ(ok, GetParam().host != nullptr) << why;
  if (ok) {
    EXPECT_EQ(host, GetParam().host);
    EXPECT_EQ(port, GetParam().port);
  } else {
    EXPECT_FALSE(why.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitHostPortTest,
    ::testing::Values(SplitCase{"127.0.0.1:2323", false, "127.0.0.1", 2323},
                      SplitCase{"bbs.example:23", false, "bbs.example", 23},
                      SplitCase{"[::1]:2323", true, "::1", 2323}, SplitCase{"*:0", true, "", 0},
                      SplitCase{":2323", true, nullptr, 0}, SplitCase{":2323", false, nullptr, 0},
                      SplitCase{"0.0.0.0:23", true, "0.0.0.0", 23},
                      SplitCase{"host:0", false, nullptr, 0},
                      SplitCase{"host:65536", true, nullptr, 0},
                      SplitCase{"host:23x", true, nullptr, 0}, SplitCase{"2323", true, nullptr, 0},
                      SplitCase{"[::1]2323", true, nullptr, 0},
                      SplitCase{"host:", false, nullptr, 0},
                      // Every interface is a place to listen, not a host to call.
                      SplitCase{"*:5", false, nullptr, 0}));

// ---- every setting at once ------------------------------------------------------

TEST(ReadSettings, NothingSetIsThePlainPc) {
  const SettingsRead read = ReadSettings(Env({}));
  ASSERT_FALSE(read.fault);
  EXPECT_EQ(read.settings.screen.rows, 25);
  EXPECT_EQ(read.settings.screen.mirror, MirrorMode::Auto);
  EXPECT_FALSE(read.settings.screen.dumpPath);
  for (const auto& port : read.settings.com) EXPECT_FALSE(port);
  EXPECT_TRUE(read.settings.fossilPorts.empty());
  EXPECT_EQ(read.settings.holdSeconds, 0);
  for (const auto& root : read.settings.drives) EXPECT_EQ(root, "");
}

// A run from a drop file puts the connection the host handed over on COM1,
// so a FOSSIL for COM1 is a good setting before that line is known.
TEST(ReadSettings, AFossilOnCom1WaitsForTheDropFilesLine) {
  const SettingsRead read =
      ReadSettings(Env({{"KELVARIN_DROPFILE", "/bbs/door32.sys"}, {"KELVARIN_FOSSIL", "1"}}));
  ASSERT_FALSE(read.fault) << read.fault->name << ": " << read.fault->why;
  EXPECT_EQ(read.settings.fossilPorts, std::vector<std::uint8_t>{0});
  EXPECT_FALSE(read.settings.com[0]);
}

TEST(ReadSettings, HandsEachWingItsPart) {
  const fs::path dir = fs::temp_directory_path();
  const SettingsRead read = ReadSettings(Env({{"KELVARIN_ROWS", "43"},
                                              {"KELVARIN_SCREEN", "Mirror"},
                                              {"KELVARIN_SCREEN_DUMP", (dir / "n1.ANS").string()},
                                              {"KELVARIN_SPY", (dir / "node1.spy").string()},
                                              {"KELVARIN_COM2", "loopback,irq=5"},
                                              {"KELVARIN_FOSSIL", "2"},
                                              {"KELVARIN_DRIVE_C", dir.string()},
                                              {"KELVARIN_DRIVE_Z", "/"},
                                              {"KELVARIN_LOG", "/var/log/kelvarin.log"},
                                              {"KELVARIN_LOG_LEVEL", "Debug"},
                                              {"KELVARIN_HOLD", "30"}}));
  ASSERT_FALSE(read.fault) << read.fault->name << ": " << read.fault->why;
  const Settings& s = read.settings;
  EXPECT_EQ(s.screen.rows, 43);
  EXPECT_EQ(s.holdSeconds, 30);
  EXPECT_EQ(s.screen.mirror, MirrorMode::Mirror);
  EXPECT_EQ(s.screen.dumpPath, (dir / "n1.ANS").string());
  EXPECT_EQ(s.screen.spyPath, (dir / "node1.spy").string());
  ASSERT_TRUE(s.com[1]);
  EXPECT_EQ(s.com[1]->value, "loopback,irq=5");
  EXPECT_EQ(s.com[1]->uart.base, 0x2F8);
  EXPECT_EQ(s.com[1]->uart.irq, 5);
  EXPECT_EQ(s.fossilPorts, std::vector<std::uint8_t>{1});
  EXPECT_EQ(s.drives[2], dir.string());
  EXPECT_EQ(s.drives[25], "/");
  EXPECT_EQ(s.drives[3], "");
  EXPECT_EQ(s.log.path, "/var/log/kelvarin.log");
  EXPECT_TRUE(s.log.debug);
}

// An empty value (an unset shell variable) is no value; but a COM port or a
// drive named with nothing is a mistake the sysop must hear of.
TEST(ReadSettings, TheLockDirectoryGoesToEverySerialPort) {
  const std::string dir = fs::temp_directory_path().string();
  const SettingsRead read = ReadSettings(Env({{"KELVARIN_COM1", "tty:/dev/ttyS0"},
                                              {"KELVARIN_COM3", "tty:/dev/ttyS2,clocal"},
                                              {"KELVARIN_LOCK_DIR", dir}}));
  ASSERT_FALSE(read.fault) << read.fault->name << ": " << read.fault->why;
  EXPECT_EQ(read.settings.com[0]->link.lockDir, dir);
  EXPECT_EQ(read.settings.com[2]->link.lockDir, dir);
}

TEST(ReadSettings, AnEmptyValueIsNotSetButAnEmptyPortOrDriveIsAFault) {
  const SettingsRead plain = ReadSettings(Env({{"KELVARIN_ROWS", ""},
                                               {"KELVARIN_SCREEN", ""},
                                               {"KELVARIN_SCREEN_DUMP", ""},
                                               {"KELVARIN_FOSSIL", ""},
                                               {"KELVARIN_LOG", ""}}));
  ASSERT_FALSE(plain.fault) << plain.fault->name;
  EXPECT_EQ(plain.settings.screen.rows, 25);
  EXPECT_FALSE(plain.settings.log.path);
  for (const char* name : {"KELVARIN_COM1", "KELVARIN_DRIVE_C"}) {
    const SettingsRead read = ReadSettings(Env({{name, ""}}));
    ASSERT_TRUE(read.fault) << name;
    EXPECT_EQ(read.fault->name, name);
    EXPECT_EQ(read.fault->why, "is set but empty (unset it, or give it a value)");
  }
  // The environment keeps the difference between empty and unset.
  ::setenv("KELVARIN_ROWS", "", 1);
  EXPECT_EQ(EnvironmentSetting("KELVARIN_ROWS"), "");
  ::unsetenv("KELVARIN_ROWS");
  EXPECT_EQ(EnvironmentSetting("KELVARIN_ROWS"), std::nullopt);
}

// The bridge's settings: the drop file and the board's directory as given,
// the line options checked as an fd: line's, a charset word taken out of
// them and kept as the sysop's choice.
TEST(ReadSettings, TheBridgesSettings) {
  const std::string dir = fs::temp_directory_path().string();
  const struct {
    std::string line;
    std::string options;
    std::optional<bool> utf8;
  } cases[] = {
      {"", "", std::nullopt},
      {"telnet", "telnet", std::nullopt},
      {"telnet,UTF8", "telnet,UTF8", true},
      {"cp437,stall=30", "stall=30", false},
      {"CP437", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const SettingsRead read = ReadSettings(Env({{"KELVARIN_DROPFILE", "/bbs/node1/door32.sys"},
                                                {"KELVARIN_HOST_DIR", dir},
                                                {"KELVARIN_HOST_LINE", c.line},
                                                {"KELVARIN_FIGURES", "Synchronet:/sbbs"}}));
    ASSERT_FALSE(read.fault) << read.fault->why;
    EXPECT_EQ(read.settings.host.dropFile, "/bbs/node1/door32.sys");
    // The figures' source is the bridge's to read: kept as given.
    EXPECT_EQ(read.settings.host.figures, "Synchronet:/sbbs");
    EXPECT_EQ(read.settings.host.hostDir, dir);
    EXPECT_EQ(read.settings.host.lineOptions, c.options);
    EXPECT_EQ(read.settings.host.utf8, c.utf8);
  }
  const SettingsRead empty = ReadSettings(
      Env({{"KELVARIN_DROPFILE", ""}, {"KELVARIN_HOST_DIR", ""}, {"KELVARIN_FIGURES", ""}}));
  ASSERT_FALSE(empty.fault);
  EXPECT_FALSE(empty.settings.host.dropFile);
  EXPECT_FALSE(empty.settings.host.figures);
  EXPECT_FALSE(empty.settings.host.hostDir);
}

// Names that are no setting: a COM port the PC does not have is an error, a
// typo is listed for the log's warning.
TEST(ReadSettings, TellsNamesThatAreNoSetting) {
  const auto names = [](std::vector<std::string> n) { return n; };
  EXPECT_TRUE(ReadSettings(Env({}), names({"KELVARIN_COM1", "KELVARIN_DRIVE_Q", "KELVARIN_LOG"}))
                  .unknown.empty());
  const SettingsRead typo = ReadSettings(Env({}), names({"KELVARIN_COMM1", "KELVARIN_ROW"}));
  ASSERT_FALSE(typo.fault);
  EXPECT_EQ(typo.unknown, names({"KELVARIN_COMM1", "KELVARIN_ROW"}));
  for (const char* port : {"KELVARIN_COM0", "KELVARIN_COM9", "KELVARIN_COM12"}) {
    const SettingsRead read = ReadSettings(Env({}), names({port}));
    ASSERT_TRUE(read.fault) << port;
    EXPECT_EQ(read.fault->name, port);
    EXPECT_EQ(read.fault->why, "the PC has COM1 to COM8 (KELVARIN_COM1 .. KELVARIN_COM8)");
  }
}

TEST(ReadSettings, ControlBytesInAValueAreShownEscaped) {
  EXPECT_EQ(EscapeControls("2\x1b]0;TITLE\a"), "2\\x1b]0;TITLE\\x07");
  EXPECT_EQ(EscapeControls("plain text"), "plain text");
  // UTF-8 text passes; the C1 controls in UTF-8 (C2 9B is CSI), a lone
  // 8-bit CSI, a cut or overlong character and a surrogate do not.
  EXPECT_EQ(EscapeControls("Jos\xC3\xA9 \xE2\x94\x80 \xF0\x9F\x98\x80"),
            "Jos\xC3\xA9 \xE2\x94\x80 \xF0\x9F\x98\x80");
  EXPECT_EQ(EscapeControls("a\xC2\x9B"
                           "2J"),
            "a\\xc2\\x9b2J");
  EXPECT_EQ(EscapeControls("\x9B"
                           "2J"),
            "\\x9b2J");
  EXPECT_EQ(EscapeControls("\xC3"), "\\xc3");
  EXPECT_EQ(EscapeControls("\xC0\xAF"), "\\xc0\\xaf");
  EXPECT_EQ(EscapeControls("\xED\xA0\x80"), "\\xed\\xa0\\x80");
}

struct FaultCase {
  std::map<std::string, std::string> env;  // "@" in a value: the test's directory
  std::string name;
  std::string why;  // "@": the test's directory
};

// The first setting found wrong is named with its value and what is wrong,
// in the order the PC meets them.
TEST(ReadSettings, NamesTheFirstSettingFoundWrong) {
  std::string pattern = (fs::temp_directory_path() / "settings_XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  std::ofstream(dir / "plainfile") << "x";
  const auto expand = [&dir](std::string s) {
    if (const auto at = s.find('@'); at != std::string::npos) s.replace(at, 1, dir.string());
    return s;
  };
  const FaultCase cases[] = {
      {{{"KELVARIN_ROWS", "24"}}, "KELVARIN_ROWS", "must be 25, 43 or 50"},
      {{{"KELVARIN_ROWS", "fifty"}}, "KELVARIN_ROWS", "must be 25, 43 or 50"},
      {{{"KELVARIN_ROWS", "43 "}}, "KELVARIN_ROWS", "must be 25, 43 or 50"},
      {{{"KELVARIN_SCREEN", "on"}}, "KELVARIN_SCREEN", "must be auto, mirror or off"},
      {{{"KELVARIN_SCREEN", "tty"}}, "KELVARIN_SCREEN", "must be auto, mirror or off"},
      {{{"KELVARIN_SCREEN_DUMP", "@/screen.png"}},
       "KELVARIN_SCREEN_DUMP",
       "the extension must be .txt, .attr, .ans or .html"},
      {{{"KELVARIN_SCREEN_DUMP", "@/screen"}},
       "KELVARIN_SCREEN_DUMP",
       "the extension must be .txt, .attr, .ans or .html"},
      {{{"KELVARIN_SPY", "@/"}}, "KELVARIN_SPY", "names a directory, not the socket in it"},
      {{{"KELVARIN_SPY", "/tmp/" + std::string(110, 'n')}},
       "KELVARIN_SPY",
       "is too long for a socket's name (at most 107 bytes)"},
      // The screen's settings come before the ports'.
      {{{"KELVARIN_ROWS", "24"}, {"KELVARIN_COM1", "modem"}},
       "KELVARIN_ROWS",
       "must be 25, 43 or 50"},
      {{{"KELVARIN_COM3", "loopback,irq=99"}}, "KELVARIN_COM3", "irq must be 1 to 15"},
      {{{"KELVARIN_COM1", "loopback"}, {"KELVARIN_COM2", "loopback,base=3F8"}},
       "KELVARIN_COM2",
       "its base address is KELVARIN_COM1's too"},
      {{{"KELVARIN_COM1", "stdio"}, {"KELVARIN_COM2", "stdio"}},
       "KELVARIN_COM2",
       "standard input and output are KELVARIN_COM1's line"},
      {{{"KELVARIN_COM1", "loopback"}, {"KELVARIN_FOSSIL", "1,2"}},
       "KELVARIN_FOSSIL",
       "COM2 has no link: KELVARIN_COM2 is not set"},
      // A drop file gives COM1 its line, and no other port.
      {{{"KELVARIN_DROPFILE", "/bbs/door32.sys"}, {"KELVARIN_FOSSIL", "1,2"}},
       "KELVARIN_FOSSIL",
       "COM2 has no link: KELVARIN_COM2 is not set"},
      {{{"KELVARIN_COM1", "loopback"}, {"KELVARIN_FOSSIL", "x"}},
       "KELVARIN_FOSSIL",
       "each port must be a COM port number from 1 to 8, separated by commas"},
      {{{"KELVARIN_DRIVE_C", "@/missing"}},
       "KELVARIN_DRIVE_C",
       "the directory cannot be found: No such file or directory"},
      {{{"KELVARIN_DRIVE_C", "@/plainfile"}}, "KELVARIN_DRIVE_C", "is not a directory"},
      {{{"KELVARIN_LOG_LEVEL", "verbose"}}, "KELVARIN_LOG_LEVEL", "must be info or debug"},
      {{{"KELVARIN_HOLD", "3601"}}, "KELVARIN_HOLD", "must be 0 to 3600 seconds"},
      {{{"KELVARIN_HOLD", "30s"}}, "KELVARIN_HOLD", "must be 0 to 3600 seconds"},
      {{{"KELVARIN_HOLD", "-1"}}, "KELVARIN_HOLD", "must be 0 to 3600 seconds"},
      {{{"KELVARIN_HOST_DIR", "@/missing"}},
       "KELVARIN_HOST_DIR",
       "the directory cannot be found: No such file or directory"},
      {{{"KELVARIN_HOST_DIR", "@/plainfile"}}, "KELVARIN_HOST_DIR", "is not a directory"},
      {{{"KELVARIN_HOST_LINE", "telnet,clocal"}},
       "KELVARIN_HOST_LINE",
       "unknown option \"clocal\" for fd (known: chip=, base=, irq=, baud=, paced, trace=, "
       "telnet, utf8, cp437, term=, stall=, ttype-wait=)"},
      {{{"KELVARIN_HOST_LINE", "stall=forever"}},
       "KELVARIN_HOST_LINE",
       "stall must be 0 to 86400 seconds"},
      // A serial port is taken only where its lock can be made.
      {{{"KELVARIN_COM1", "tty:/dev/ttyS0"}, {"KELVARIN_LOCK_DIR", "@/missing"}},
       "KELVARIN_LOCK_DIR",
       "is not a directory"},
      {{{"KELVARIN_COM2", "tty:/dev/ttyS1"}, {"KELVARIN_LOCK_DIR", "@/plainfile"}},
       "KELVARIN_LOCK_DIR",
       "is not a directory"},
      // A bad port comes before the FOSSIL that lists it.
      {{{"KELVARIN_COM1", "loopback,chip=16750"}, {"KELVARIN_FOSSIL", "1"}},
       "KELVARIN_COM1",
       "chip must be 8250, 16450, 16550 or 16550a"},
  };
  for (const FaultCase& c : cases) {
    std::map<std::string, std::string> env;
    for (const auto& [name, value] : c.env) env[name] = expand(value);
    SCOPED_TRACE(c.name + "=" + env[c.name]);
    const SettingsRead read = ReadSettings(Env(env));
    ASSERT_TRUE(read.fault);
    EXPECT_EQ(read.fault->name, c.name);
    EXPECT_EQ(read.fault->value, env[c.name]);
    EXPECT_EQ(read.fault->why, expand(c.why));
  }
  fs::remove_all(dir);
}

// A well-formed value whose place is not there is no bad setting: the dump
// and the live view are the sysop's, told of when the run comes to them,
// and the caller's run goes on without them.
TEST(ReadSettings, AWellFormedDumpOrViewWhosePlaceIsMissingIsNoFault) {
  std::string pattern = (fs::temp_directory_path() / "settings_XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  std::ofstream(dir / "plainfile") << "x";
  const struct {
    const char* name;
    std::string value;
    std::optional<std::string> ScreenSettings::*field;
    std::optional<std::string> (*problem)(const std::string&);
    std::string why;
  } cases[] = {
      {"KELVARIN_SCREEN_DUMP", (dir / "missing" / "screen.txt").string(), &ScreenSettings::dumpPath,
       DumpPlaceProblem, "the directory " + (dir / "missing").string() + " does not exist"},
      {"KELVARIN_SCREEN_DUMP", (dir / "plainfile" / "screen.ans").string(),
       &ScreenSettings::dumpPath, DumpPlaceProblem,
       "the directory " + (dir / "plainfile").string() + " does not exist"},
      {"KELVARIN_SPY", (dir / "missing" / "node1").string(), &ScreenSettings::spyPath,
       SpyPlaceProblem, "the directory " + (dir / "missing").string() + " does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    const SettingsRead read = ReadSettings(Env({{c.name, c.value}}));
    EXPECT_FALSE(read.fault);
    EXPECT_EQ(read.settings.screen.*c.field, c.value);
    EXPECT_EQ(c.problem(c.value), c.why);
  }
  EXPECT_EQ(SpyPlaceProblem((dir / "node1").string()), std::nullopt);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace platform
