// The figures a run from a host's drop file shows. The source that
// KELVARIN_FIGURES names is read before the door starts, and its figures
// are written as the three records the statistics screen reads, into a
// directory of the run's own that DOS drive H: stands for. The screen reads
// them as it reads any board's, from kelvarin.cfg's data directory (H:\)
// and the names it puts after it, so it needs no word of where they came
// from. Nothing is ever written into the host's own files: what the door
// kit needs from the board and the host has no file for (its node
// configuration, the totals two macros read) is made in the run's
// directory too, and goes with it.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/figures.h"
#include "hostfiles/node_config.h"
#include "platform/base/settings.h"

namespace host {

// The drive the figures' directory stands for, and that directory's name
// inside the run's own.
inline constexpr char FiguresDrive = 'H';
inline constexpr std::string_view FiguresDirectoryName = "FIGURES";

// The statistics screen's node suffix, as it takes it: its first parameter
// when that is exactly -N0 .. -N9 (so -n3 is node 3 for the kit, but no
// suffix here); nothing otherwise.
std::optional<char> StatisticsNodeSuffix(const std::vector<std::string>& doorArgs);

// The names the statistics screen puts after its data directory, in the
// order it reads them: Express.CF (with the suffix), LASTCALL.DAT, bbs.dat.
std::array<std::string, 3> StatisticsFileNames(std::optional<char> suffix);

// Whether a data directory, as the first line of kelvarin.cfg gives it, is
// the root of the figures' drive, so that the screen finds the figures'
// files under it: "H:\" in either letter case ("H:" and "H:\.\" too, which
// DOS reads as the same directory).
bool OnFiguresDrive(std::string_view dataDirectory);

// What the run makes of KELVARIN_FIGURES.
struct FiguresPlan {
  std::string value;                    // as given
  std::optional<FiguresSource> source;  // nothing: the value is not KIND:PATH
  std::string problem;                  // then, what is wrong with the value
  // KELVARIN_DRIVE_H as the sysop set it: the figures' drive is taken.
  std::optional<std::string> driveTaken;
  bool read = false;  // the source was read (only for a run from a drop file)
  FiguresRead figures;
  std::optional<char> suffix;  // the statistics screen's, for the names
};

// The plan for KELVARIN_FIGURES; nothing when it is not set. The source is
// read, for the DOS clock's today, only when read is set and the value and
// the drive are good.
std::optional<FiguresPlan> PlanFigures(const platform::Settings& settings,
                                       const std::vector<std::string>& doorArgs, bool read);

// Why a plan cannot serve, in the words a run's message and --check use:
// the setting at fault and its value, and what is wrong (for a source, the
// file and what was wrong in it). Nothing when it can.
struct FiguresProblem {
  std::string setting;
  std::string value;
  std::string problem;
  bool source = false;  // the source, not the setting's value, is at fault
};
std::optional<FiguresProblem> ProblemOf(const FiguresPlan& plan);

// The node configuration the door kit reads when the board has none: the
// board's name, sysop and location from the figures, and the colour texts
// of |51 .. |54 that the door gives itself without one.
hostfiles::NodeConfigRecord KitNodeConfig(const BoardFigures& figures);

// For a run from a drop file, before anything is made: a plan that cannot
// serve ends the program with exit code 1, a bad value or a taken drive as
// that setting's fault, a source that cannot be read naming the setting,
// the file and what was wrong.
void RequireFigures(const FiguresPlan& plan);

// Makes the figures' directory in runDir (owner-only, regular files only),
// writes the three records into it, maps drive H: to it for the rest of the
// program and notes in the log where the figures came from and which values
// were clamped. The entries made are added to made, relative to runDir, in
// the order they were made. A directory or file that cannot be made ends
// the program with exit code 1.
void WriteFigures(const FiguresPlan& plan, const std::string& runDir,
                  std::vector<std::string>& made);

// What the board's host directory has no file for, made in runDir from the
// figures: the kit's node configuration under configName when config is
// nothing, and BBS.DAT when totals is nothing. Added to made as above.
void WriteMissingHostFiles(const FiguresPlan& plan, const std::string& runDir,
                           const std::string& configName, bool config, bool totals,
                           std::vector<std::string>& made);

// Without a drop file the figures are not read: a bad value is still a
// fault, a good one a warning in the log.
void NoteFiguresUnused(const FiguresPlan& plan);

// The figures as a text: source holds them, the form ParseTextFigures reads
// back as they are: one "Name = value" line each, in record order, the
// texts quoted with every byte outside printable ASCII as \xNN.
std::string FiguresText(const BoardFigures& figures);

}  // namespace host
