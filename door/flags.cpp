#include "door/flags.h"

#include "door/conference_lookup.h"
#include "door/exit_handler.h"
#include "door/output.h"
#include "door/port_opening.h"
#include "door/startup.h"

namespace door {

namespace {
DoorFlags flags;
hostfiles::NodeConfigRecord nodeConfig;
hostfiles::DoorInfoRecord doorInfo;
}  // namespace

DoorFlags& Flags() {
  return flags;
}
hostfiles::NodeConfigRecord& KitNodeConfig() {
  return nodeConfig;
}
hostfiles::DoorInfoRecord& KitDoorInfo() {
  return doorInfo;
}

void StartDoorKit() {
  flags = DoorFlags{};
  nodeConfig = hostfiles::NodeConfigRecord{};
  doorInfo = hostfiles::DoorInfoRecord{};
  StartConferenceLookup();
  ResetStartUp();
  ResetPortOpening();
  ResetOutput();
}

}  // namespace door
