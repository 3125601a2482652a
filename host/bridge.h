// The bridge from today's hosts to the door: the host wrote a text drop
// file (DOOR32.SYS, DOOR.SYS, DORINFOn.DEF, CHAIN.TXT) and handed over the
// caller's connection; the door reads its own PCEDOOR.DA<n> from PCEXPRESS
// and opens the COM port that record names. The bridge plays the old host's
// part for one run: it writes that record into a private directory of the
// run's own, beside links to the board's live host files, points PCEXPRESS
// there, and puts the handed-over connection on COM1.
//
// Two steps, because the connection is a setting the board reads while the
// run's account is only started inside the board: PlanBridge reads
// everything and changes nothing; StartBridge, called by the board once the
// log is started and before a line is opened, reports what was wrong or
// makes the directory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/drop_file.h"
#include "host/figures_run.h"
#include "hostfiles/door_info.h"
#include "platform/base/settings.h"

namespace host {

struct BridgePlan {
  bool active = false;  // a drop file is given
  std::string dropPath;
  std::optional<DropFile> drop;
  std::optional<DropFault> fault;
  std::uint8_t node = 0;  // the door's own, from its -N switch
  // What the bridge attaches to COM1; nothing when the sysop's own
  // KELVARIN_COM1 stands, or the caller is local.
  std::optional<std::string> line;
  std::string lineWhy;  // how the line was chosen, for the log
  // For --check: what a run would find that is not here now (the socket the
  // host hands over with a caller).
  std::string handedOver;
  bool utf8 = false;  // the caller's charset
  std::optional<std::string> hostDir;
  hostfiles::DoorInfoRecord record;
  // KELVARIN_FIGURES, read (for a run from a drop file) with everything
  // else, before the door starts.
  std::optional<FiguresPlan> figures;
  // Settings the run passes over because the drop file's run takes their
  // place, each as a warning for the log and --check.
  std::vector<std::string> warnings;
  // A setting that cannot serve this drop file, found before anything is
  // made: the run ends with it as with a bad setting.
  std::optional<platform::SettingFault> settingFault;
};

// The door's node number from its switches, as its start-up takes it: the
// digit after -N or /N (either case); 0 without one.
std::uint8_t DoorNode(const std::vector<std::string>& doorArgs);

// The record the door reads, from what the drop file says: the caller's
// name and location in CP437 cut to their fields, the time left clamped to
// the field's range, ANSI from the emulation, local from the connection, the
// baud rate, COM1 (through a FOSSIL when one serves COM1) and the node.
hostfiles::DoorInfoRecord BuildDoorInfo(const DropFile& drop, std::uint8_t node, bool fossil);

// The board's node configuration for node in hostDir, as the run's
// directory links it: EXPRESS.CF<n>, else EXPRESS.CF for every node, in any
// letter case. The name found in hostDir, or nothing.
std::optional<std::string> BoardNodeConfig(const std::string& hostDir, std::uint8_t node);

// What the plan is for: a run, or --check, which is mostly run from a shell
// and so without the connection the host hands over with a caller: there a
// socket handle the drop file names is taken as the socket to come, and
// standard input as the host's to give.
enum class BridgeUse { Run, Check };

// Reads the settings, the drop file and what the host handed over, without
// changing anything. A drop file for a remote caller whose host directory
// holds no node configuration is a setting fault of KELVARIN_HOST_DIR: the
// door would run locally and the caller get nothing.
BridgePlan PlanBridge(const platform::SettingSource& source,
                      const std::vector<std::string>& doorArgs, BridgeUse use = BridgeUse::Run);

// source, with the bridge's line as KELVARIN_COM1 where the plan has one.
platform::SettingSource WithBridgeLine(const platform::SettingSource& source,
                                       const BridgePlan& plan);

// Inside the board's start: a fault ends the program with exit code 1 and a
// message naming the file and line (or the setting, or the figures'
// setting and file); otherwise the per-run host directory is made
// (owner-only) with the record written whole, and the figures' directory in
// it when KELVARIN_FIGURES is set, PCEXPRESS points at it, and the run's log
// notes the drop file and names the host's own files wherever the door's
// account names one of the run's. At program end the time left the door
// wrote back goes into the log, the directory is removed and PCEXPRESS is as
// it was.
void StartBridge(const BridgePlan& plan);

}  // namespace host
