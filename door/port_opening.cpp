#include "door/port_opening.h"

#include "comm/driver_table.h"
#include "comm/fossil_driver.h"
#include "comm/uart_detect.h"
#include "comm/uart_driver.h"
#include "door/exit_handler.h"
#include "door/flags.h"
#include "door/kit.h"

namespace door {

namespace {

PortOpeningState state;

// What the drivers answer for a port that is not there.
constexpr std::uint16_t NoUartAnswers = 8906;
constexpr std::uint16_t NoFossilAnswers = 2950;

constexpr std::uint8_t FossilCommType = 3;

void InstallChosenDriver(bool fossil) {
  if (fossil) {
    comm::InstallFossilDriver();
  } else {
    comm::InstallUartDriver();
  }
}

}  // namespace

PortOpeningState& PortOpening() {
  return state;
}
void ResetPortOpening() {
  state = PortOpeningState{};
}

void OpenDoorPort() {
  auto& flags = Flags();
  const auto& info = KitDoorInfo();
  const auto& config = KitNodeConfig();
  flags.DoorPort = nullptr;
  const bool fossil = info.CommType() == FossilCommType;
  InstallChosenDriver(fossil);
  state.UartChosen = !fossil;
  flags.CarrierWatch = 1;

  const auto n = static_cast<std::uint8_t>(info.ComPort() - 1);
  if (n > 7) {
    // COM1 to COM8 only: a zero-filled drop file says port 0, which would
    // be number 255. No table is indexed with it; the open fails as it
    // does for a port where nothing answers.
    comm::AsyncError() = fossil ? NoFossilAnswers : NoUartAnswers;
    FatalExit("Failed to open port...", static_cast<std::uint8_t>(comm::AsyncError() & 0xFF));
  }
  const std::uint8_t irq = config.ComIrq();
  const std::uint16_t base = config.ComBaseAddress();
  // An IRQ line without a vector (1, or above 15) makes the node's own
  // address unusable: the port stays at its standard address, as if both
  // fields were 0.
  if (irq != 0 && base != 0 && state.UartChosen && irq < IrqVectorTable.size() &&
      IrqVectorTable[irq] != 0) {
    comm::Drivers().SetPortResources(n, base, irq, IrqVectorTable[irq]);
  }
  if (state.UartChosen) {
    const std::uint16_t at = comm::UartChip().ComBaseTable[n];
    comm::DetectUartType(at, false);
    if (!comm::UartFifoEnabled(at)) comm::SetUartFifo(at, true, 8);
  }
  comm::Drivers().OpenPort(flags.DoorPort, n, flags.ReceiveRingSize, flags.TransmitRingSize);
  if (comm::AsyncError() != 0) {
    FatalExit("Failed to open port...", static_cast<std::uint8_t>(comm::AsyncError() & 0xFF));
  }
  if (flags.CarrierWatch != 0 && !comm::CarrierDetected(flags.DoorPort)) {
    FatalExit("No carrier...", 99);
  }
  if (!state.UartChosen) {
    comm::SetPortOptions(flags.DoorPort,
                         comm::option::FossilWaitTransmit | comm::option::FossilCountCorrection);
  }
  comm::SetDtr(flags.DoorPort, true);
  comm::SetRts(flags.DoorPort, true);
  comm::EnableHardwareFlow(flags.DoorPort, FlowStopAt, FlowResumeAt, FlowRtsCts);
  // The host takes the caller back after the door: the close must not drop
  // DTR and RTS.
  if (comm::PortOptionsSet(flags.DoorPort, comm::option::DropLinesAtClose)) {
    comm::ClearPortOptions(flags.DoorPort, comm::option::DropLinesAtClose);
  }
}

}  // namespace door
