// The UART driver's install and start-up; its operations live in the units
// uart_driver.h lists.
#include "comm/uart_driver.h"

#include <string>

#include "comm/uart_detect.h"
#include "comm/uart_ops.h"

namespace comm {

namespace {

UartDriverState driver;

constexpr DriverSlotTable UartOperations{
    .OpenPortConfigured = uart::OpenPortConfigured,
    .OpenPort = uart::OpenPort,
    .ClosePort = uart::ClosePort,
    .SetLineParams = uart::SetLineParams,
    .GetLineParams = uart::GetLineParams,
    .SetModemLines = uart::SetModemLines,
    .GetModemLines = uart::GetModemLines,
    .ReceiveChar = uart::ReceiveChar,
    .PeekChar = uart::PeekChar,
    .TransmitChar = uart::TransmitChar,
    .KickTransmitter = uart::KickTransmitter,
    .CharAvailable = uart::CharAvailable,
    .TransmitReady = uart::TransmitReady,
    .SendBreak = uart::SendBreak,
    .ActivatePort = uart::ActivatePort,
    .DeactivatePort = uart::DeactivatePort,
    .SaveHardwareState = uart::SaveHardwareState,
    .RestoreHardwareState = uart::RestoreHardwareState,
    .ReportPortError = uart::ReportPortError,
    .ReadLineStatus = uart::ReadLineStatus,
    .ReadModemStatus = uart::ReadModemStatus,
    .SetHardwareFlow = uart::SetHardwareFlow,
    .HardwareFlowState = uart::HardwareFlowState,
    .SetSoftwareFlow = uart::SetSoftwareFlow,
    .SoftwareFlowState = uart::SoftwareFlowState,
    .SetFlowChars = uart::SetFlowChars,
    .BufferStatus = uart::BufferStatus,
    .FlushBuffers = uart::FlushBuffers,
    .SetPortResources = SetPortResources,
};

}  // namespace

UartDriverState& UartDriver() {
  return driver;
}

void InstallUartDriver() {
  InstallDriver(UartOperations);
}

// The entry points are registered with the machine, which gives each the
// far address a vector can hold; ActivatePort puts that address into the
// port's vector.
void StartUartDriver() {
  driver = UartDriverState{};
  ResetUartChipTables();
  InstallUartDriver();
  platform::Machine& m = platform::Machine::Current();
  for (std::uint8_t n = FirstUartEntry; n <= LastUartEntry; ++n) {
    driver.EntryPoints[n] =
        m.RegisterEntryPoint("comm.uart_entry" + std::to_string(n), uart::EntryCode(n));
  }
}

}  // namespace comm
