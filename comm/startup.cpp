#include "comm/startup.h"

#include "comm/driver_table.h"
#include "comm/fossil_driver.h"
#include "comm/tick_timer.h"
#include "comm/uart_driver.h"

namespace comm {

void StartSerialLayer() {
  StartLayerRoutines();
  StartDriverTable();
  StartFossilDriver();
  StartUartDriver();
  StartTickTimer();
}

}  // namespace comm
