#include "door/flags.h"

namespace door {

namespace {
DoorFlags flags;
}  // namespace

DoorFlags& Flags() {
  return flags;
}

void ResetFlags() {
  flags = DoorFlags{};
}

}  // namespace door
