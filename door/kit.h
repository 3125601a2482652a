// The door kit as a whole: its own copies of the host's two records, and its
// module start-up.
#pragma once

#include "hostfiles/door_info.h"
#include "hostfiles/node_config.h"

namespace door {

// The kit's own copy of the node configuration: zero-filled until the
// start-up reads it, handed back by the exit handler.
hostfiles::NodeConfigRecord& KitNodeConfig();
// The kit's copy of the door information record, zero-filled until read.
hostfiles::DoorInfoRecord& KitDoorInfo();

// The kit's module start-up: the flags, both records and every module of the
// kit back to their initial state.
void StartDoorKit();

}  // namespace door
