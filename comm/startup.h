// The serial layer's module start-ups, in the order of the program's first
// step: the heap-failure policy, the driver table (with its exit step), the
// UART driver, the tick timer. (The FOSSIL driver's start-up comes between
// the table and the UART driver when it is built.)
#pragma once

namespace comm {

void StartSerialLayer();

}  // namespace comm
