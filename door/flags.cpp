#include "door/flags.h"

namespace door {

namespace {
DoorFlags flags;
}

DoorFlags& Flags() { return flags; }

void StartDoorKit() { flags = DoorFlags{}; }

}  // namespace door
