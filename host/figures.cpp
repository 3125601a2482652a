#include "host/figures.h"

#include <algorithm>
#include <limits>

#include "host/drop_file.h"
#include "host/figures_enigma.h"
#include "host/figures_mystic.h"
#include "host/figures_synchronet.h"
#include "platform/base/settings.h"

namespace host {

namespace {

constexpr FiguresKind Kinds[] = {FiguresKind::Text, FiguresKind::Synchronet, FiguresKind::Enigma,
                                 FiguresKind::Mystic};

// Fits a host's number into a field of type T, noting the field when it
// did not fit, as the bridge clamps the time left into its integer.
template <class T>
T Fit(std::int64_t value, std::string_view field, std::vector<std::string>& clamped) {
  const auto low = static_cast<std::int64_t>(std::numeric_limits<T>::min());
  const auto high = static_cast<std::int64_t>(std::numeric_limits<T>::max());
  if (value < low || value > high) clamped.emplace_back(field);
  return static_cast<T>(std::clamp(value, low, high));
}

// The host's text in CP437 without control characters, cut to room.
std::string FitText(std::string_view text, HostEncoding encoding, std::size_t room,
                    std::string_view field, std::vector<std::string>& clamped) {
  std::string out;
  if (encoding == HostEncoding::Utf8OrCp437) {
    out = ToCp437(text);
  } else {
    // A control byte would reach the caller's terminal as a command.
    for (const char c : text) {
      const auto b = static_cast<unsigned char>(c);
      out += b < 0x20 || b == 0x7F ? '?' : c;
    }
  }
  if (out.size() > room) {
    out.resize(room);
    clamped.emplace_back(field);
  }
  return out;
}

}  // namespace

std::string_view FiguresKindName(FiguresKind kind) {
  switch (kind) {
    case FiguresKind::Text:
      return "text";
    case FiguresKind::Synchronet:
      return "synchronet";
    case FiguresKind::Enigma:
      return "enigma";
    case FiguresKind::Mystic:
      break;
  }
  return "mystic";
}

FiguresSourceRead ParseFiguresSource(std::string_view value) {
  FiguresSourceRead read;
  const std::size_t colon = value.find(':');
  const std::string kinds = "text, synchronet, enigma or mystic";
  if (colon == std::string_view::npos) {
    read.problem = "is not KIND:PATH (KIND is " + kinds + ")";
    return read;
  }
  const std::string kind = platform::LowerAscii(value.substr(0, colon));
  const std::string_view path = value.substr(colon + 1);
  for (const FiguresKind k : Kinds) {
    if (kind != FiguresKindName(k)) continue;
    if (path.empty()) {
      read.problem = "names no " + std::string(k == FiguresKind::Text ? "file" : "directory") +
                     " after " + kind + ":";
      return read;
    }
    read.source = FiguresSource{k, std::string(path)};
    return read;
  }
  read.problem = "has the kind '" + platform::EscapeControls(value.substr(0, colon)) +
                 "'; the kinds are " + kinds;
  return read;
}

BoardFigures FitFigures(const HostFigures& host, HostEncoding encoding) {
  using Totals = hostfiles::BoardTotalsRecord;
  using Config = hostfiles::NodeConfigRecord;
  BoardFigures f;
  std::vector<std::string>& c = f.clamped;
  f.totalCalls = Fit<std::int32_t>(host.totalCalls, "TotalCalls", c);
  f.callsToday = Fit<std::uint16_t>(host.callsToday, "CallsToday", c);
  f.countA = Fit<std::uint16_t>(host.downloads, "CountA", c);
  f.countB = Fit<std::uint16_t>(host.uploads, "CountB", c);
  f.totalA = Fit<std::int32_t>(host.downloadKilobytes, "TotalA", c);
  f.totalB = Fit<std::int32_t>(host.uploadKilobytes, "TotalB", c);
  f.numberA = Fit<std::int16_t>(host.topCallerCalls, "NumberA", c);
  f.numberB = Fit<std::int16_t>(host.topUploaderUploads, "NumberB", c);
  f.textA = FitText(host.topCaller, encoding, Totals::Rooms::TextA, "TextA", c);
  f.textB = FitText(host.topUploader, encoding, Totals::Rooms::TextB, "TextB", c);
  f.boardName = FitText(host.boardName, encoding, Config::Rooms::BoardName, "BoardName", c);
  f.sysopName = FitText(host.sysopName, encoding, Config::Rooms::SysopName, "SysopName", c);
  f.bbsLocation = FitText(host.bbsLocation, encoding, Config::Rooms::BbsLocation, "BbsLocation", c);
  return f;
}

FigureRecords BuildFigureRecords(const BoardFigures& figures) {
  FigureRecords records;
  hostfiles::BoardTotalsRecord& t = records.boardTotals;
  t.SetTotalCalls(figures.totalCalls);
  t.SetCallsToday(figures.callsToday);
  t.SetCountA(figures.countA);
  t.SetCountB(figures.countB);
  t.SetTotalA(figures.totalA);
  t.SetTotalB(figures.totalB);
  t.SetNumberA(figures.numberA);
  t.SetNumberB(figures.numberB);
  t.SetTextA(figures.textA);
  t.SetTextB(figures.textB);
  // The caller log stays blank: the door reads its first record whole and
  // uses none of it.
  hostfiles::NodeConfigRecord& n = records.nodeConfig;
  n.SetBoardName(figures.boardName);
  n.SetSysopName(figures.sysopName);
  n.SetBbsLocation(figures.bbsLocation);
  return records;
}

std::string FaultText(const FiguresFault& fault) {
  // A file name or a host's value inside a problem may hold anything; the
  // message never passes a control byte to the terminal it is read on.
  std::string text = platform::EscapeControls(fault.file);
  if (fault.line > 0) text += " line " + std::to_string(fault.line);
  return text + ": " + platform::EscapeControls(fault.problem);
}

FiguresRead ReadFigures(const FiguresSource& source, const platform::DosDate& today) {
  switch (source.kind) {
    case FiguresKind::Text:
      return ReadTextFigures(source.path);
    case FiguresKind::Enigma:
      return ReadEnigmaFigures(source.path, today);
    case FiguresKind::Synchronet:
      return ReadSynchronetFigures(source.path, today);
    case FiguresKind::Mystic:
      break;
  }
  return ReadMysticFigures(source.path, today);
}

}  // namespace host
