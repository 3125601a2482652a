#include "app/options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/base/line_kinds.h"
#include "platform/base/settings.h"

namespace app {
namespace {

std::vector<std::string> HelpLines() {
  std::istringstream in(HelpText());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The entry of term: its line, and the text beside or below it up to the
// next entry, the lines joined by single spaces.
std::string EntryText(const std::vector<std::string>& lines, const std::string& term) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (!line.starts_with("  " + term)) continue;
    const std::string rest = line.substr(2 + term.size());
    if (!rest.empty() && !rest.starts_with("  ")) continue;
    std::string text =
        rest.substr(rest.find_first_not_of(' ') == std::string::npos ? rest.size()
                                                                     : rest.find_first_not_of(' '));
    for (std::size_t j = i + 1; j < lines.size() && lines[j].starts_with("    "); ++j) {
      if (!text.empty()) text += ' ';
      text += lines[j].substr(lines[j].find_first_not_of(' '));
    }
    return text;
  }
  return "(no entry)";
}

TEST(Help, FitsAnEightyColumnTerminal) {
  for (const std::string& line : HelpLines()) EXPECT_LE(line.size(), 79u) << line;
}

// Every row of the tables is an entry, with its whole description.
TEST(Help, ListsEveryOptionSettingKindAndLineOptionWithItsDescription) {
  const std::vector<std::string> lines = HelpLines();
  for (const PlatformOptionInfo& row : PlatformOptions) {
    EXPECT_EQ(EntryText(lines, PlatformOptionTerm(row)), row.description);
  }
  for (const platform::SettingInfo& row : platform::KnownSettings) {
    EXPECT_EQ(EntryText(lines, std::string(row.name) + "=" + std::string(row.value)),
              row.description);
  }
  for (const platform::LineKindInfo& row : platform::LineKinds) {
    EXPECT_EQ(EntryText(lines, platform::LineKindTerm(row.kind)), row.description);
  }
  for (const platform::LineOptionInfo& row : platform::LineOptions) {
    const std::string text = EntryText(lines, platform::LineOptionTerm(row));
    EXPECT_TRUE(text.starts_with(row.description)) << text;
    if (!row.byDefault.empty()) {
      EXPECT_TRUE(text.ends_with("(default " + std::string(row.byDefault) + ")")) << text;
    }
  }
}

// Each option stands under the heading of exactly the kinds that take it.
TEST(Help, PutsEachLineOptionUnderItsKinds) {
  const std::vector<std::string> lines = HelpLines();
  std::string heading;
  std::size_t placed = 0;
  for (const std::string& line : lines) {
    if (!line.starts_with(' ')) {
      heading = line;
      continue;
    }
    const platform::LineOptionInfo* row = nullptr;
    for (const platform::LineOptionInfo& option : platform::LineOptions) {
      const std::string term = "  " + platform::LineOptionTerm(option);
      if (line == term || line.starts_with(term + "  ")) row = &option;
    }
    if (row == nullptr) continue;
    std::string kinds;
    if (row->kinds == platform::LineKindSet::Every()) {
      kinds = "every kind";
    } else {
      for (const platform::LineKindInfo& kind : platform::LineKinds) {
        if (row->kinds.Has(kind.kind))
          kinds += std::string(kinds.empty() ? "" : " ") + std::string(kind.name);
      }
    }
    std::string named = heading;
    for (const char* joint : {",", " and"}) {
      for (std::size_t at = named.find(joint); at != std::string::npos; at = named.find(joint)) {
        named.erase(at, std::string_view(joint).size());
      }
    }
    EXPECT_EQ(named, "Line options for " + kinds + ":") << line;
    ++placed;
  }
  EXPECT_EQ(placed, platform::LineOptions.size());
}

TEST(PlatformOptions, AreFoundByTheirNamesOnly) {
  for (const PlatformOptionInfo& row : PlatformOptions) {
    EXPECT_EQ(PlatformOptionNamed(row.name), &row);
  }
  for (const char* other : {"-N1", "--CHECK", "--drop", "check", ""}) {
    EXPECT_EQ(PlatformOptionNamed(other), nullptr) << other;
  }
  EXPECT_EQ(PlatformOptionTerm(PlatformOptions[1]), "--dropfile PATH");
}

}  // namespace
}  // namespace app
