#include "door/kit.h"

#include "door/conference_lookup.h"
#include "door/exit_handler.h"
#include "door/flags.h"
#include "door/output.h"
#include "door/port_opening.h"
#include "door/startup.h"

namespace door {

namespace {
struct KitRecords {
  hostfiles::NodeConfigRecord nodeConfig;
  hostfiles::DoorInfoRecord doorInfo;
};
KitRecords records;
}  // namespace

hostfiles::NodeConfigRecord& KitNodeConfig() {
  return records.nodeConfig;
}
hostfiles::DoorInfoRecord& KitDoorInfo() {
  return records.doorInfo;
}

void StartDoorKit() {
  ResetFlags();
  records = KitRecords{};
  StartConferenceLookup();
  ResetStartUp();
  ResetPortOpening();
  ResetOutput();
  SetEndHold(0);
}

}  // namespace door
