#include "app/check_figures.h"

#include <filesystem>
#include <sstream>

#include "host/figures.h"
#include "host/figures_run.h"

namespace app {

namespace {

CheckSaid Line(std::string text) {
  return {CheckSaid::Kind::Line, std::move(text)};
}
CheckSaid Problem(std::string text) {
  return {CheckSaid::Kind::Problem, std::move(text)};
}
CheckSaid Warning(std::string text) {
  return {CheckSaid::Kind::Warning, std::move(text)};
}

// The host's files a kind reads, as its reader takes them.
std::string KindFiles(host::FiguresKind kind) {
  switch (kind) {
    case host::FiguresKind::Text:
      return "the file itself, read afresh each run";
    case host::FiguresKind::Synchronet:
      return "Synchronet's ctrl/main.ini, ctrl/dsts.ini and its user base data/user/user.tab";
    case host::FiguresKind::Enigma:
      return "ENiGMA\xc2\xbd's config/config.hjson, db/system.sqlite3 and db/user.sqlite3, "
             "opened read-only";
    case host::FiguresKind::Mystic:
      break;
  }
  return "Mystic's mystic.dat, and history.dat and users.dat in its data directory";
}

}  // namespace

bool FiguresShown(const host::BridgePlan& plan) {
  return plan.active && plan.figures.has_value();
}

CheckSays CheckFigures(const host::BridgePlan& plan) {
  if (!plan.figures) return {};
  const host::FiguresPlan& figures = *plan.figures;
  CheckSays says{Line("figures: KELVARIN_FIGURES=" + figures.value)};
  const std::optional<host::FiguresProblem> problem = host::ProblemOf(figures);
  if (problem && !problem->source) {
    says.push_back(Problem(problem->setting + "=" + problem->value + ": " + problem->problem +
                           " (a run would end with exit code 1)"));
    return says;
  }
  if (!plan.active) {
    says.push_back(
        Warning("a run without a drop file does not read it: the screen shows the "
                "files kelvarin.cfg names"));
    return says;
  }
  std::error_code failed;
  const std::string where =
      std::filesystem::absolute(figures.source->path, failed).lexically_normal().string();
  says.push_back(Line("    from: " + where + ": " + KindFiles(figures.source->kind)));
  if (problem) {
    says.push_back(Problem(problem->problem + " (a run would end with exit code 1)"));
    return says;
  }
  says.push_back(Line(std::string("    on drive ") + host::FiguresDrive +
                      ": a directory of the run's own, made from them for each run"));
  says.push_back(Line("    what the screen would show (kelvarin-hostfile figures writes it):"));
  std::istringstream lines(host::FiguresText(*figures.figures.figures));
  for (std::string line; std::getline(lines, line);) says.push_back(Line("      " + line));
  std::string clamped;
  for (const std::string& field : figures.figures.figures->clamped) {
    clamped += (clamped.empty() ? "" : ", ") + field;
  }
  if (!clamped.empty()) {
    says.push_back(Warning("too large for their fields, clamped or cut: " + clamped));
  }
  return says;
}

std::optional<hostfiles::NodeConfigRecord> FiguresNodeConfig(const host::BridgePlan& plan) {
  if (!FiguresShown(plan)) return std::nullopt;
  if (plan.hostDir && host::BoardNodeConfig(*plan.hostDir, plan.node)) return std::nullopt;
  const host::FiguresRead& read = plan.figures->figures;
  return host::KitNodeConfig(read.figures ? *read.figures : host::BoardFigures{});
}

CheckSays CheckFiguresFiles(const host::BridgePlan& plan, std::string_view dataDirectory) {
  const std::string data(dataDirectory);
  if (!host::OnFiguresDrive(data)) {
    return {Problem("kelvarin.cfg's data directory is '" + data + "', not " + host::FiguresDrive +
                    ":\\: the screen would not show the figures of KELVARIN_FIGURES (make " +
                    host::FiguresDrive + ":\\ its first line)")};
  }
  CheckSays says;
  for (const std::string& name : host::StatisticsFileNames(plan.figures->suffix)) {
    std::string line = "  board file " + data;
    line += name;
    line += ": made by the bridge from the figures";
    says.push_back(Line(std::move(line)));
  }
  return says;
}

}  // namespace app
