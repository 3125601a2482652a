// The manual page is the one written reference of the platform's options,
// the settings, the caller line's kinds and their options. Its sections
// PLATFORM OPTIONS, SETTINGS and LINKS describe exactly the rows of the
// tables the code reads them by, each written in the form the code reads,
// and LINKS puts each option under the kinds that take it.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/options.h"
#include "platform/base/line_kinds.h"
#include "platform/base/settings.h"

namespace app {
namespace {

using platform::LineKindSet;

// One entry of a definition list: its term (a line of its own that starts
// bold) as a reader sees it, without the markup, and the heading above it.
struct Entry {
  std::string term;
  std::string text;     // the first line of its description, markup and all
  std::string heading;  // the last line of running text before it
};

bool Word(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

// scdoc's markup taken off: *bold*, _underline_ (an underscore inside a word
// is the word's own), and \ before a character that is meant as it is.
std::string Plain(std::string_view line) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\\' && i + 1 < line.size()) {
      out += line[++i];
      continue;
    }
    const bool inWord = i > 0 && i + 1 < line.size() && Word(line[i - 1]) && Word(line[i + 1]);
    if (c != '*' && (c != '_' || inWord)) out += c;
  }
  return out;
}

// The entries of the page's section "# name", in order.
std::vector<Entry> Section(const std::string& page, std::string_view name) {
  std::istringstream in(page);
  std::vector<std::string> lines;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("# ")) inside = line.substr(2) == name;
    if (inside) lines.push_back(line);
  }
  std::vector<Entry> entries;
  std::string heading;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const bool described = i + 1 < lines.size() && lines[i + 1].starts_with('\t') &&
                           lines[i + 1].find_first_not_of('\t') != std::string::npos;
    if (line.starts_with('*') && described) {
      entries.push_back({Plain(line), lines[i + 1].substr(1), heading});
    } else if (!line.empty() && !line.starts_with('\t')) {
      heading = line;
    }
  }
  return entries;
}

std::string ManPage() {
  std::ifstream in(std::string(KELVARIN_SOURCE_DIR) + "/man/kelvarin.1.scd");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::set<std::string> Terms(const std::vector<Entry>& entries) {
  std::set<std::string> terms;
  for (const Entry& e : entries) terms.insert(e.term);
  return terms;
}

// What is in one set and not the other, for a failure that says which.
std::string Difference(const std::set<std::string>& page, const std::set<std::string>& code) {
  std::string text;
  for (const std::string& t : page) {
    if (!code.contains(t)) text += "\n  on the page, not in the code: " + t;
  }
  for (const std::string& t : code) {
    if (!page.contains(t)) text += "\n  in the code, not on the page: " + t;
  }
  return text;
}

// The kinds a bold word of the text names.
LineKindSet KindsNamed(std::string_view text) {
  LineKindSet kinds;
  for (const platform::LineKindInfo& row : platform::LineKinds) {
    if (text.find("*" + std::string(row.name) + "*") != std::string_view::npos) {
      kinds = kinds | LineKindSet(row.kind);
    }
  }
  return kinds;
}

TEST(ManPage, IsThere) {
  ASSERT_NE(ManPage().find("# LINKS"), std::string::npos);
}

TEST(ManPage, DescribesEveryPlatformOptionAndNoOther) {
  std::set<std::string> code;
  for (const PlatformOptionInfo& row : PlatformOptions) code.insert(PlatformOptionTerm(row));
  const std::set<std::string> page = Terms(Section(ManPage(), "PLATFORM OPTIONS"));
  EXPECT_EQ(page, code) << Difference(page, code);
}

TEST(ManPage, DescribesEverySettingWithItsValueAndNoOther) {
  std::set<std::string> code;
  for (const platform::SettingInfo& row : platform::KnownSettings) {
    code.insert(std::string(row.name) + "=" + std::string(row.value));
  }
  const std::set<std::string> page = Terms(Section(ManPage(), "SETTINGS"));
  EXPECT_EQ(page, code) << Difference(page, code);
}

// LINKS lists the kinds first, then the options under headings "Options
// for ...:" that name the kinds taking them ("every kind", or the kinds in
// bold); an option's description that starts "*KIND* only" narrows that.
TEST(ManPage, DescribesEveryKindAndOptionUnderTheKindsThatTakeIt) {
  std::set<std::string> kindsInCode;
  for (const platform::LineKindInfo& row : platform::LineKinds) {
    kindsInCode.insert(platform::LineKindTerm(row.kind));
  }
  std::set<std::string> optionsInCode;
  for (const platform::LineOptionInfo& row : platform::LineOptions) {
    optionsInCode.insert(platform::LineOptionTerm(row));
  }
  std::set<std::string> kindsOnPage;
  std::set<std::string> optionsOnPage;
  for (const Entry& e : Section(ManPage(), "LINKS")) {
    if (!e.heading.starts_with("Options for ")) {
      kindsOnPage.insert(e.term);
      continue;
    }
    optionsOnPage.insert(e.term);
    const std::string name = e.term.substr(0, e.term.find('='));
    const platform::LineOptionInfo* row = platform::LineOptionNamed(name);
    if (row == nullptr) continue;  // told by the comparison below
    LineKindSet kinds = e.heading.find("every kind") != std::string::npos ? LineKindSet::Every()
                                                                          : KindsNamed(e.heading);
    const std::size_t only = e.text.find("* only");
    if (e.text.starts_with('*') && only != std::string::npos &&
        KindsNamed(e.text.substr(0, only + 1)) != LineKindSet()) {
      kinds = KindsNamed(e.text.substr(0, only + 1));
    }
    EXPECT_TRUE(kinds == row->kinds) << e.term << " is under \"" << e.heading << "\": " << e.text;
  }
  EXPECT_EQ(kindsOnPage, kindsInCode) << Difference(kindsOnPage, kindsInCode);
  EXPECT_EQ(optionsOnPage, optionsInCode) << Difference(optionsOnPage, optionsInCode);
}

}  // namespace
}  // namespace app
