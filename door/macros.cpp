#include "door/macros.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "console/date_text.h"
#include "console/text_utils.h"
#include "door/conference_lookup.h"
#include "door/flags.h"
#include "door/host_file.h"
#include "door/kit.h"
#include "door/output.h"
#include "hostfiles/board_totals.h"
#include "platform/dos/record_file.h"

namespace door {

namespace {

// A name is looked for in at most this many characters after its "@"; the
// longest name is far shorter.
constexpr std::size_t NameScanLength = 21;
// BBS.DAT is the host's and may be held for a moment while the host writes
// it: DOS refuses the open then, and another try right away usually gets in.

platform::Text Number(std::int32_t value) {
  return console::NumberText(value, 0);
}

const hostfiles::DoorInfoRecord& Caller() {
  return KitDoorInfo();
}
const hostfiles::NodeConfigRecord& Node() {
  return KitNodeConfig();
}

// Read at the moment the macro is met, so a text always shows the figures
// of that moment. When no open succeeds the read finds the file not open
// (103); a file shorter than a record is 100.
hostfiles::BoardTotalsRecord ReadBoardTotals() {
  const platform::Text name = BbsFileName(hostfiles::BoardTotalsRecord::FileName);
  platform::RecordFile file;
  OpenHostFile(file, name.View(), hostfiles::BoardTotalsRecord::Size, true);
  hostfiles::BoardTotalsRecord totals;
  file.Read(totals.Data());
  platform::CheckIO(macro_address::BoardTotalsRead);
  file.Close();
  platform::CheckIO(macro_address::BoardTotalsClose);
  return totals;
}

platform::Text RatioTypeText() {
  switch (Caller().RatioType()) {
    case 0:
      return "files+bytes";
    case 1:
      return "files only";
    case 2:
      return "bytes only";
    case 3:
      return "disabled";
    default:
      return {};
  }
}

platform::Text ConferenceNameText() {
  ConferenceLookup(Caller().Conference());
  return ConferenceData().ConferenceBuffer.ConferenceName();
}

struct Macro {
  std::string_view Name;  // with its closing "@", without the opening one
  platform::Text (*Value)();
  bool ClearsScreen = false;
};

// In the order the names are compared.
const std::array<Macro, 36> Macros = {{
    {"USERNAME@", [] { return Caller().UserName(); }},
    {"LOCATION@", [] { return Caller().UserLocation(); }},
    {"BOARDNAME@", [] { return Node().BoardName(); }},
    {"SYSOP@", [] { return Node().SysopName(); }},
    {"BBSLOCATION@", [] { return Node().BbsLocation(); }},
    {"KITVERSION@", [] { return platform::Text("2.67"); }},
    {"SECLEVELS@", [] { return Number(Caller().SecurityLevel()); }},
    {"PHONENR@", [] { return Caller().PhoneNumber(); }},
    {"LASTTIME@", [] { return Caller().LastCallTime(); }},
    {"LASTDATE@", [] { return Caller().LastCallDate(); }},
    {"LASTCONF@", [] { return Number(Caller().LastConference()); }},
    {"MPOSTED@", [] { return Number(Caller().MessagesPosted()); }},
    {"MRECIVED@", [] { return Number(Caller().MessagesReceived()); }},
    {"UPS@", [] { return Number(Caller().UploadCount()); }},
    {"DOWNS@", [] { return Number(Caller().DownloadCount()); }},
    {"RATIO@", [] { return Number(Caller().Ratio()); }},
    {"RATIOTYPE@", RatioTypeText},
    // The names table has 43 entries; a type past it names nothing.
    {"COMPUTERTYPE@", [] { return Node().ComputerTypeNames(Caller().ComputerType()); }},
    {"TIMEDAY@", [] { return Number(Caller().TimePerDay()); }},
    {"TOPUPCPS@", [] { return Number(Caller().TopUploadCps()); }},
    {"TOPDOWNCPS@", [] { return Number(Caller().TopDownloadCps()); }},
    {"DOWNBDAY@", [] { return Number(Caller().DownloadBytesDay()); }},
    {"UPK@", [] { return Number(Caller().UploadKilobytes()); }},
    {"DOWNK@", [] { return Number(Caller().DownloadKilobytes()); }},
    {"CONFNAME@", ConferenceNameText},
    {"CALLS@", [] { return Number(Caller().CallCount()); }},
    {"TIMELEFT@", [] { return Number(Caller().TimeLeft()); }},
    {"DATE@", [] { return console::DateText('M'); }},
    {"TIME@", [] { return console::TimeText('E'); }},
    {"NODENR@", [] { return Number(Caller().NodeNr()); }},
    {"TOTALSCALLS@", [] { return Number(ReadBoardTotals().TotalCalls()); }},
    {"TODAYCALLS@", [] { return Number(ReadBoardTotals().CallsToday()); }},
    {"BAUD@",
     [] { return Flags().LocalMode != 0 ? platform::Text("Local") : Number(Caller().BaudRate()); }},
    // The door pages nothing itself, so for a remote caller too these are
    // removed and leave nothing behind.
    {"MOREOFF@", [] { return platform::Text(); }},
    {"MOREON@", [] { return platform::Text(); }},
    {"CLS@", [] { return platform::Text(); }, true},
}};

const Macro* FindMacro(std::string_view name) {
  const platform::Text upper = console::UpperText(name);
  for (const Macro& macro : Macros) {
    if (upper == macro.Name) {
      return &macro;
    }
  }
  return nullptr;
}

// Only this exact spelling is the erase, and only its first occurrence.
void ReplaceFirstClearToEndOfLine(platform::Text& text) {
  constexpr std::string_view Code = "@CLREOL@";
  const std::size_t at = text.View().find(Code);
  if (at != std::string_view::npos) {
    text.Delete(at, Code.size());
    text.Insert("\x1b[0K", at);
  }
}

}  // namespace

void SubstituteMacros(platform::Text& text) {
  ReplaceFirstClearToEndOfLine(text);
  // One clear screen shows what any number of them in a row would: each
  // goes out before the text, with nothing between them. A value that
  // brings "@CLS@" back with itself would otherwise send a clear for every
  // replacement, hundreds for one line of the caller's name.
  bool cleared = false;
  for (std::size_t replaced = 0; replaced < MacroReplacementLimit; ++replaced) {
    // Every search starts at the beginning, so an "@" a value brought in is
    // the next one met.
    const std::size_t at = text.Find('@');
    if (at == std::string_view::npos) {
      return;
    }
    const std::string_view after = text.View().substr(at + 1);
    std::size_t length = 0;
    while (length < NameScanLength && length < after.size()) {
      ++length;
      if (after[length - 1] == '@') {
        break;
      }
    }
    const Macro* macro = FindMacro(after.substr(0, length));
    if (macro == nullptr) {
      return;
    }
    const platform::Text value = macro->Value();
    text.Delete(at, 1 + length);
    text.Insert(value.View(), at);
    if (macro->ClearsScreen && !cleared) {
      cleared = true;
      // Through the whole pipeline at once, ahead of the text the macro
      // stood in; that call works on a buffer of its own.
      ClearScreen();
    }
  }
}

}  // namespace door
