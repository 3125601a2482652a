#include "platform/base/line_kinds.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/base/com_setting.h"

namespace platform {
namespace {

// An argument of each form that the reader takes.
std::string SampleArgument(LineArgument argument) {
  switch (argument) {
    case LineArgument::None:
      return "";
    case LineArgument::ListenAddress:
      return ":127.0.0.1:0";
    case LineArgument::Address:
      return ":bbs.example:23";
    case LineArgument::Descriptor:
      return ":3";
    case LineArgument::DevicePath:
      return ":/dev/ttyS0";
  }
  return "?";
}

// Each option written with a value the reader takes (ttype-wait only with
// telnet, which every kind that takes it takes too).
std::string SampleOption(LineOption option) {
  switch (option) {
    case LineOption::Chip:
      return "chip=16450";
    case LineOption::Base:
      return "base=2e8";
    case LineOption::Irq:
      return "irq=5";
    case LineOption::Baud:
      return "baud=2400";
    case LineOption::Paced:
      return "paced";
    case LineOption::Trace:
      return "trace=chip.trace";
    case LineOption::Telnet:
      return "telnet";
    case LineOption::Utf8:
      return "utf8";
    case LineOption::Cp437:
      return "cp437";
    case LineOption::Term:
      return "term=vt";
    case LineOption::Stall:
      return "stall=0";
    case LineOption::TypeWait:
      return "telnet,ttype-wait=100";
    case LineOption::Record:
      return "record=line.bin";
    case LineOption::Lines:
      return "lines=lines.txt";
    case LineOption::Carrier:
      return "carrier=off";
    case LineOption::Hangup:
      return "hangup=10";
    case LineOption::Clocal:
      return "clocal";
    case LineOption::Wait:
      return "wait=30";
    case LineOption::Timeout:
      return "timeout=3";
  }
  return "?";
}

std::string Sample(const LineKindInfo& kind) {
  return std::string(kind.name) + SampleArgument(kind.argument);
}

TEST(LineKinds, EachKindIsReadByItsNameWithItsArgument) {
  for (const LineKindInfo& kind : LineKinds) {
    SCOPED_TRACE(kind.name);
    EXPECT_EQ(LineKindNamed(kind.name), kind.kind);
    std::string why;
    const auto setting = ParseComSetting(0, Sample(kind), why);
    ASSERT_TRUE(setting) << why;
    EXPECT_EQ(setting->kind, kind.kind);
    // The term names the argument as the refusal of a missing one does.
    const std::string term = LineKindTerm(kind.kind);
    EXPECT_TRUE(term.starts_with(kind.name)) << term;
    if (kind.argument == LineArgument::None) {
      EXPECT_EQ(term, kind.name);
      EXPECT_FALSE(ParseComSetting(0, std::string(kind.name) + ":x", why));
      EXPECT_EQ(why, std::string(kind.name) + " takes no arguments");
    } else {
      EXPECT_FALSE(ParseComSetting(0, kind.name, why));
      EXPECT_EQ(why, std::string(kind.name) + " takes " +
                         std::string(LineArgumentOf(kind.argument).what) + " (" + term + ")");
    }
  }
  std::string why;
  EXPECT_FALSE(ParseComSetting(0, "modem:/dev/ttyS0", why));
  EXPECT_EQ(why, "unknown kind \"modem\" (known: " + LineKindNames() + ")");
  EXPECT_EQ(LineKindNames(), "loopback, tcp-listen, tcp, fd, stdio, tty");
}

// The table's kinds of each option are the reader's: every kind takes the
// options its rows say, and refuses every other one by name.
TEST(LineKinds, EachKindTakesExactlyTheOptionsOfItsRows) {
  for (const LineKindInfo& kind : LineKinds) {
    for (const LineOptionInfo& option : LineOptions) {
      const std::string value = Sample(kind) + "," + SampleOption(option.option);
      SCOPED_TRACE(value);
      std::string why;
      const auto setting = ParseComSetting(0, value, why);
      if (option.kinds.Has(kind.kind)) {
        EXPECT_TRUE(setting) << why;
      } else {
        EXPECT_FALSE(setting);
        EXPECT_TRUE(why.starts_with("unknown option \"" + std::string(option.name)) ||
                    why.starts_with("unknown option \"telnet\""))
            << why;
        EXPECT_TRUE(why.ends_with(" for " + std::string(kind.name) +
                                  " (known: " + LineOptionNames(kind.kind) + ")"))
            << why;
      }
    }
  }
}

// What an option's form says about how it is written holds: every word of
// a choice is taken, a flag takes no value, a path is nothing without one.
TEST(LineKinds, EachOptionIsWrittenAsItsFormSays) {
  for (const LineOptionInfo& option : LineOptions) {
    const LineKindInfo* kind = nullptr;
    for (const LineKindInfo& k : LineKinds) {
      if (kind == nullptr && option.kinds.Has(k.kind)) kind = &k;
    }
    ASSERT_NE(kind, nullptr) << option.name << " is for no kind";
    const std::string line =
        Sample(*kind) + (option.option == LineOption::TypeWait ? ",telnet," : ",");
    const std::string name(option.name);
    SCOPED_TRACE(line + name);
    std::string why;
    switch (option.form) {
      case OptionForm::Flag:
        EXPECT_TRUE(option.value.empty());
        EXPECT_TRUE(ParseComSetting(0, line + name, why)) << why;
        EXPECT_FALSE(ParseComSetting(0, line + name + "=1", why));
        EXPECT_TRUE(why.starts_with("unknown option \"" + name + "=1\"")) << why;
        break;
      case OptionForm::Path:
        EXPECT_TRUE(ParseComSetting(0, line + name + "=Some/Path", why)) << why;
        EXPECT_FALSE(ParseComSetting(0, line + name, why));
        EXPECT_TRUE(why.starts_with("unknown option \"" + name + "\"")) << why;
        EXPECT_FALSE(ParseComSetting(0, line + name + "=", why));
        EXPECT_EQ(why, name + " needs a file name");
        break;
      case OptionForm::Value: {
        EXPECT_FALSE(option.value.empty());
        EXPECT_FALSE(ParseComSetting(0, line + name + "=", why));
        std::string_view words = option.value;
        if (words.find('|') == std::string_view::npos) break;
        for (;;) {
          const std::size_t bar = words.find('|');
          std::string value = line + name + "=";
          value += words.substr(0, bar);
          EXPECT_TRUE(ParseComSetting(0, value, why)) << value << ": " << why;
          if (bar == std::string_view::npos) break;
          words.remove_prefix(bar + 1);
        }
        break;
      }
    }
  }
}

TEST(LineKinds, ARefusedOptionIsToldWithTheOptionsOfItsKind) {
  EXPECT_EQ(LineOptionNames(LineKind::Loopback),
            "chip=, base=, irq=, baud=, paced, trace=, record=, lines=, carrier=, hangup=");
  EXPECT_EQ(LineOptionNames(LineKind::Tty),
            "chip=, base=, irq=, baud=, paced, trace=, telnet, utf8, cp437, term=, stall=, "
            "ttype-wait=, clocal");
  EXPECT_EQ(LineOptionTerm(LineOptionOf(LineOption::Chip)), "chip=8250|16450|16550|16550a");
  EXPECT_EQ(LineOptionTerm(LineOptionOf(LineOption::Paced)), "paced");
  EXPECT_EQ(LineOptionNamed("ttype-wait"), &LineOptionOf(LineOption::TypeWait));
  EXPECT_EQ(LineOptionNamed("speed"), nullptr);
}

}  // namespace
}  // namespace platform
