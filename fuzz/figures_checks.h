// What every figures reader must answer, whatever the host's files hold:
// figures or a fault, never both; a fault that names a file and says what
// was wrong; figures whose texts fit their fields and carry no control byte
// to the caller's screen, and whose records read back as the figures.
#pragma once

#include <cstdlib>
#include <optional>
#include <string_view>

#include "fuzz/text_checks.h"
#include "host/figures.h"

inline void CheckFiguresRead(const host::FiguresRead& read) {
  if (read.figures.has_value() == read.fault.has_value()) std::abort();
  if (read.fault) {
    if (read.fault->file.empty() || read.fault->problem.empty() || read.fault->line < 0) {
      std::abort();
    }
    if (HasControl(read.fault->problem) || HasControl(host::FaultText(*read.fault))) std::abort();
    return;
  }
  const host::BoardFigures& f = *read.figures;
  for (const std::string_view text :
       {std::string_view(f.textA), std::string_view(f.textB), std::string_view(f.boardName),
        std::string_view(f.sysopName), std::string_view(f.bbsLocation)}) {
    if (HasControl(text)) std::abort();
  }
  if (f.textA.size() > 30 || f.textB.size() > 30 || f.boardName.size() > 30 ||
      f.sysopName.size() > 255 || f.bbsLocation.size() > 255) {
    std::abort();
  }
  const host::FigureRecords records = host::BuildFigureRecords(f);
  const hostfiles::BoardTotalsRecord& t = records.boardTotals;
  if (t.TotalCalls() != f.totalCalls || t.CallsToday() != f.callsToday || t.CountA() != f.countA ||
      t.CountB() != f.countB || t.TotalA() != f.totalA || t.TotalB() != f.totalB ||
      t.NumberA() != f.numberA || t.NumberB() != f.numberB || t.TextA().View() != f.textA ||
      t.TextB().View() != f.textB || records.nodeConfig.BoardName().View() != f.boardName ||
      records.nodeConfig.SysopName().View() != f.sysopName ||
      records.nodeConfig.BbsLocation().View() != f.bbsLocation) {
    std::abort();
  }
}

// One file of a host's read into figures: the fault it gave, or the
// figures as a run would fit them to the records, checked as above.
inline void CheckFiguresPart(const std::optional<host::FiguresFault>& fault,
                             const host::HostFigures& figures, host::HostEncoding encoding) {
  host::FiguresRead read;
  if (fault) {
    read.fault = fault;
  } else {
    read.figures = host::FitFigures(figures, encoding);
  }
  CheckFiguresRead(read);
}
