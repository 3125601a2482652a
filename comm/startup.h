// The serial layer's module start-ups, in the order the program starts its
// modules: the heap-failure policy, the driver table (with its exit step),
// the FOSSIL driver, the UART driver (so the UART's slots stand until the
// door decides), the tick timer.
#pragma once

namespace comm {

void StartSerialLayer();

}  // namespace comm
