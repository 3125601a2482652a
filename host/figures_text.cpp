// text:FILE, the figures written by hand: the board totals' fields as the
// host-file tool describes a BBS.DAT (examples/bbs.dat.txt) and the board's
// name, sysop and location as it describes a node configuration
// (examples/express.cf.txt), in one file of "Name = value" lines. The sysop
// or a script of theirs keeps it; it is read afresh on every run.
#include <cstdint>
#include <map>

#include "host/figures.h"
#include "host/figures_files.h"
#include "hostfiles/description.h"
#include "platform/base/settings.h"

namespace host {

namespace {

// Far more than the thirteen lines the figures take, comments and all.
constexpr std::size_t MostBytes = std::size_t{64} * 1024;

struct TextField {
  std::string_view name;
  std::int64_t HostFigures::*number = nullptr;
  std::string HostFigures::*text = nullptr;
};

// The record names, in record order; each lands where every host's does.
constexpr TextField Fields[] = {
    {"TotalCalls", &HostFigures::totalCalls, nullptr},
    {"CallsToday", &HostFigures::callsToday, nullptr},
    {"CountA", &HostFigures::downloads, nullptr},
    {"CountB", &HostFigures::uploads, nullptr},
    {"TotalA", &HostFigures::downloadKilobytes, nullptr},
    {"TotalB", &HostFigures::uploadKilobytes, nullptr},
    {"NumberA", &HostFigures::topCallerCalls, nullptr},
    {"NumberB", &HostFigures::topUploaderUploads, nullptr},
    {"TextA", nullptr, &HostFigures::topCaller},
    {"TextB", nullptr, &HostFigures::topUploader},
    {"BoardName", nullptr, &HostFigures::boardName},
    {"SysopName", nullptr, &HostFigures::sysopName},
    {"BbsLocation", nullptr, &HostFigures::bbsLocation},
};

std::string FieldList() {
  std::string list;
  for (const TextField& f : Fields) list += (list.empty() ? "" : ", ") + std::string(f.name);
  return list;
}

}  // namespace

FiguresRead ParseTextFigures(std::string_view path, std::string_view text) {
  HostFigures host;
  std::map<std::string_view, std::size_t> seen;  // field -> line it was given on
  const auto fault = [&path](std::size_t line, std::string problem) {
    return FiguresRead{std::nullopt,
                       FiguresFault{std::string(path), static_cast<int>(line), std::move(problem)}};
  };
  for (const hostfiles::DescriptionEntry& entry : hostfiles::DescriptionEntries(text)) {
    if (!entry.hasEquals) return fault(entry.line, "expected Name = value");
    const TextField* field = nullptr;
    for (const TextField& f : Fields) {
      if (f.name == entry.name) field = &f;
    }
    if (field == nullptr) {
      return fault(entry.line, "unknown field '" + platform::EscapeControls(entry.name) +
                                   "'; the figures are " + FieldList());
    }
    if (const auto first = seen.find(field->name); first != seen.end()) {
      return fault(entry.line, std::string(field->name) + " is given twice (first on line " +
                                   std::to_string(first->second) + ")");
    }
    seen.emplace(field->name, entry.line);
    std::optional<std::string> error;
    if (field->text != nullptr) {
      error = hostfiles::ParseDescriptionText(entry.value, host.*(field->text));
    } else {
      error = hostfiles::ParseDescriptionNumber(entry.value, host.*(field->number));
    }
    if (error) {
      return fault(entry.line, std::string(field->name) + ": " + platform::EscapeControls(*error));
    }
  }
  // The texts are CP437 bytes already: \xNN is how the form writes them.
  return {FitFigures(host, HostEncoding::Cp437), std::nullopt};
}

FiguresRead ReadTextFigures(const std::string& file) {
  const figures::SourceFile read = figures::ReadNamed(file, MostBytes);
  if (read.missing) return {std::nullopt, FiguresFault{file, 0, "does not exist"}};
  if (read.fault) return {std::nullopt, read.fault};
  return ParseTextFigures(file, read.bytes);
}

}  // namespace host
