#include "door/flags.h"

namespace door {

namespace {
DoorFlags flags;
hostfiles::NodeConfigRecord nodeConfig;
}  // namespace

DoorFlags& Flags() { return flags; }
hostfiles::NodeConfigRecord& KitNodeConfig() { return nodeConfig; }

void StartDoorKit() {
  flags = DoorFlags{};
  nodeConfig = hostfiles::NodeConfigRecord{};
}

}  // namespace door
