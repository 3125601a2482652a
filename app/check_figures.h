// What kelvarin --check says of KELVARIN_FIGURES: where a run from a drop
// file would take the board's figures from and what they are, and whether
// the statistics screen would find them (kelvarin.cfg's data directory on
// the figures' drive H:, and that drive not the sysop's own).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/bridge.h"
#include "hostfiles/node_config.h"

namespace app {

// One thing the check says: a plain line, or a problem or warning, which
// the report shows as such and counts.
struct CheckSaid {
  enum class Kind { Line, Problem, Warning };
  Kind kind = Kind::Line;
  std::string text;
};
using CheckSays = std::vector<CheckSaid>;

// The figures' source: its setting, where the figures would come from and
// the figures themselves in the text: form, or what is wrong. Nothing when
// KELVARIN_FIGURES is not set.
CheckSays CheckFigures(const host::BridgePlan& plan);

// Whether the run's figures stand in for the board's files: a run from a
// drop file with KELVARIN_FIGURES set.
bool FiguresShown(const host::BridgePlan& plan);

// The node configuration the bridge would make for the door kit from the
// figures: when they are shown and the board's host directory has none for
// the node.
std::optional<hostfiles::NodeConfigRecord> FiguresNodeConfig(const host::BridgePlan& plan);

// The statistics screen's three files, with the figures shown: they are the
// bridge's on drive H:, so the data directory (kelvarin.cfg's first line)
// must be H:\.
CheckSays CheckFiguresFiles(const host::BridgePlan& plan, std::string_view dataDirectory);

}  // namespace app
