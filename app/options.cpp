#include "app/options.h"

#include <vector>

#include "platform/base/line_kinds.h"
#include "platform/base/settings.h"

namespace app {

namespace {

// Help lines stay within an 80-column terminal.
constexpr std::size_t Width = 79;

// One entry: two spaces, the term, and its text from column on, wrapped at
// Width with the lines below indented to column. A term too long for its
// column has its text on the lines below it.
void Entry(std::string& out, std::string_view term, std::string_view text, std::size_t column) {
  std::string line = "  " + std::string(term);
  if (line.size() + 2 > column) {
    out += line + '\n';
    line.clear();
  }
  line.resize(column, ' ');
  bool empty = true;
  while (!text.empty()) {
    const std::size_t space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    text.remove_prefix(space == std::string_view::npos ? text.size() : space + 1);
    if (!empty && line.size() + 1 + word.size() > Width) {
      out += line + '\n';
      line.assign(column, ' ');
      empty = true;
    }
    if (!empty) line += ' ';
    line += word;
    empty = false;
  }
  out += line + '\n';
}

// "loopback", "tcp and tty", "tcp-listen, tcp and fd".
std::string KindList(platform::LineKindSet kinds) {
  std::vector<std::string_view> names;
  for (const platform::LineKindInfo& row : platform::LineKinds) {
    if (kinds.Has(row.kind)) names.push_back(row.name);
  }
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

void OptionsSection(std::string& out) {
  out += "Options (before the door's switches):\n";
  for (const PlatformOptionInfo& row : PlatformOptions) {
    Entry(out, PlatformOptionTerm(row), row.description, 19);
  }
}

void SettingsSection(std::string& out) {
  out += "Settings (environment):\n";
  for (const platform::SettingInfo& row : platform::KnownSettings) {
    Entry(out, std::string(row.name) + "=" + std::string(row.value), row.description, 29);
  }
}

void KindsSection(std::string& out) {
  out += "Line kinds, KELVARIN_COMn=KIND[:ARGS][,OPTION...]:\n";
  for (const platform::LineKindInfo& row : platform::LineKinds) {
    Entry(out, platform::LineKindTerm(row.kind), row.description, 24);
  }
}

// The options grouped by the kinds that take them, in the table's order.
void LineOptionsSection(std::string& out) {
  std::vector<platform::LineKindSet> groups;
  for (const platform::LineOptionInfo& row : platform::LineOptions) {
    bool seen = false;
    for (const platform::LineKindSet group : groups) seen = seen || group == row.kinds;
    if (!seen) groups.push_back(row.kinds);
  }
  for (const platform::LineKindSet group : groups) {
    out += "\nLine options for ";
    out += group == platform::LineKindSet::Every() ? "every kind" : KindList(group);
    out += ":\n";
    for (const platform::LineOptionInfo& row : platform::LineOptions) {
      if (!(row.kinds == group)) continue;
      std::string text(row.description);
      if (!row.byDefault.empty()) text += " (default " + std::string(row.byDefault) + ")";
      Entry(out, platform::LineOptionTerm(row), text, 24);
    }
  }
}

}  // namespace

const PlatformOptionInfo* PlatformOptionNamed(std::string_view name) {
  for (const PlatformOptionInfo& row : PlatformOptions) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

std::string PlatformOptionTerm(const PlatformOptionInfo& option) {
  std::string term(option.name);
  if (!option.argument.empty()) term += " " + std::string(option.argument);
  return term;
}

std::string HelpText() {
  std::string out =
      "usage: kelvarin [--check] [--dropfile PATH] [door switches]\n"
      "       kelvarin --help | --version\n"
      "\n"
      "The statistics door for one caller on one node. The door's own switches\n"
      "(-N<node>, -L local, -C, -A, -T, -Q, ...) are listed by: kelvarin -?\n"
      "\n";
  OptionsSection(out);
  out += '\n';
  SettingsSection(out);
  out += '\n';
  KindsSection(out);
  LineOptionsSection(out);
  out += "\nThe exit codes, the log line and every setting at length: kelvarin(1).\n";
  return out;
}

}  // namespace app
