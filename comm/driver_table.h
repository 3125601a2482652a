// The table of replaceable port operations that a driver fills, the table
// of open ports, the generic operations built on the slots, the exit step
// that closes what is left open, and the layer's memory and range routines.
#pragma once

#include <array>
#include <cstdint>

#include "comm/port.h"
#include "comm/tick_timer.h"
#include "platform/dos/runtime.h"

namespace comm {

// The port operations a driver provides, one slot each; the door reaches
// every port only through them, so the driver behind a port is chosen by
// which one was installed last. A driver describes its operations in a
// table of this type (a slot it does not provide left null) and hands it
// to InstallDriver.
struct DriverSlotTable {
  void (*OpenPortConfigured)(PortRef& port, std::uint8_t portNumber, std::int32_t baud,
                             std::uint8_t parity, std::uint8_t dataBits, std::uint8_t stopBits,
                             std::uint16_t inSize, std::uint16_t outSize,
                             std::uint16_t options) = nullptr;
  void (*OpenPort)(PortRef& port, std::uint8_t portNumber, std::uint16_t inSize,
                   std::uint16_t outSize) = nullptr;
  void (*ClosePort)(PortRef& port) = nullptr;
  void (*SetLineParams)(PortRef port, std::int32_t baud, std::uint8_t parity, std::uint8_t dataBits,
                        std::uint8_t stopBits) = nullptr;
  void (*GetLineParams)(PortRef port, std::int32_t& baud, std::uint8_t& parity,
                        std::uint8_t& dataBits, std::uint8_t& stopBits, bool fromDevice) = nullptr;
  void (*SetModemLines)(PortRef port, bool dtr, bool rts) = nullptr;
  void (*GetModemLines)(PortRef port, bool& dtr, bool& rts) = nullptr;
  void (*ReceiveChar)(PortRef port, std::uint8_t& ch) = nullptr;
  void (*PeekChar)(PortRef port, std::uint8_t& ch, std::uint16_t position) = nullptr;
  void (*TransmitChar)(PortRef port, std::uint8_t ch) = nullptr;
  void (*KickTransmitter)(PortRef port) = nullptr;
  bool (*CharAvailable)(PortRef port) = nullptr;
  bool (*TransmitReady)(PortRef port) = nullptr;
  void (*SendBreak)(PortRef port) = nullptr;
  void (*ActivatePort)(PortRef port, bool installHandler) = nullptr;
  void (*DeactivatePort)(PortRef port, bool restoreVector) = nullptr;
  void (*SaveHardwareState)(PortRef port, SavedStateBytes& state) = nullptr;
  void (*RestoreHardwareState)(PortRef port, SavedStateBytes& state) = nullptr;
  void (*ReportPortError)(PortRef port, std::uint16_t code) = nullptr;
  std::uint8_t (*ReadLineStatus)(PortRef port) = nullptr;
  std::uint8_t (*ReadModemStatus)(PortRef port) = nullptr;
  void (*SetHardwareFlow)(PortRef port, bool enable, std::uint16_t stopAt, std::uint16_t resumeAt,
                          std::uint16_t options) = nullptr;
  std::uint8_t (*HardwareFlowState)(PortRef port) = nullptr;
  void (*SetSoftwareFlow)(PortRef port, bool enable, std::uint16_t xoffAt, std::uint16_t xonAt,
                          std::uint8_t options) = nullptr;
  std::uint8_t (*SoftwareFlowState)(PortRef port) = nullptr;
  void (*SetFlowChars)(PortRef port, std::uint8_t xonChar, std::uint8_t xoffChar,
                       bool release) = nullptr;
  void (*BufferStatus)(PortRef port, std::uint16_t& receiveFree, std::uint16_t& transmitFree,
                       std::uint16_t& receiveUsed, std::uint16_t& transmitUsed) = nullptr;
  void (*FlushBuffers)(PortRef port, bool receive, bool transmit) = nullptr;
  void (*SetPortResources)(std::uint8_t portNumber, std::uint16_t base, std::uint8_t irq,
                           std::uint8_t vector) = nullptr;
};

// Entries 1 to 36 (entry 0 unused): 1-8 UART ports, each entry served by
// the UART's interrupt entry point of its number, and 9-36 FOSSIL ports.
constexpr int OpenPortEntries = 36;
constexpr std::uint8_t FirstUartEntry = 1;
constexpr std::uint8_t LastUartEntry = 8;
constexpr std::uint8_t FirstFossilEntry = 9;
using OpenPortTableType = std::array<PortRef, OpenPortEntries + 1>;

// The table's state; a caller reaches the slots and the open ports through
// the accessors below, which need no call (every character goes through a
// slot, and every interrupt looks its port up).
namespace detail {
struct TableState {
  DriverSlotTable Slots;
  OpenPortTableType OpenPorts{};
  platform::ExitStep SavedExitStep = nullptr;
};
extern TableState tableState;
}  // namespace detail

inline DriverSlotTable& Drivers() {
  return detail::tableState.Slots;
}
inline OpenPortTableType& OpenPortTable() {
  return detail::tableState.OpenPorts;
}

// The one place the slots are written: every operation the table provides
// replaces the slot's, and a slot the table leaves null keeps what it held
// (the FOSSIL provides no KickTransmitter, so the UART's stays behind it).
void InstallDriver(const DriverSlotTable& operations);

// Every slot gets the do-nothing default: AsyncError 8905, false or 0 from
// the queries. ReportPortError's default records the code in AsyncError, so
// a report made before any driver is installed is neither lost nor a call
// through an empty slot.
void InstallNoDriver();

// The error convention of ReportPortError: AsyncError := code, the port's
// hook (when not the do-nothing one) is called, then the code is reduced
// mod 10000 when the port asks for it (always, or only after a hook call).
void ReportThroughHook(PortRef port, std::uint16_t code, bool reduceOnlyAfterHook);

// ---- generic operations ----
bool CarrierDetected(PortRef port);
bool TransmitterEmpty(PortRef port);
std::uint8_t TakeModemStatus(PortRef port, std::uint8_t keepMask);
void DrainOutput(PortRef port, std::uint16_t ticks);
void FlushInput(PortRef port);
void EnableHardwareFlow(PortRef port, std::uint16_t stopAt, std::uint16_t resumeAt,
                        std::uint16_t options);
void SetDtr(PortRef port, bool on);
void SetRts(PortRef port, bool on);
void SetPortOptions(PortRef port, std::uint16_t bits);
void ClearPortOptions(PortRef port, std::uint16_t bits);
bool PortOptionsSet(PortRef port, std::uint16_t bits);
bool WaitExpired(PortRef port, const TickTimer& timer);

// ---- layer routines ----
bool AllocateOrNull(void*& pointer, std::uint16_t size);
void ReleaseAndClear(void*& pointer, std::uint16_t size);
bool InRange(std::uint16_t value, std::uint16_t low, std::uint16_t high);
// A fresh port record from the heap, or null (the heap's failure policy).
PortRef AllocatePortRecord();
// Releases a record a driver created and empties the reference.
void ReleasePortRecord(PortRef& port);

// The exit step: closes every port still open, entry 1 to 36.
void CloseAllPorts();

// ---- module start-ups, in the order the program starts its modules ----
// The layer routines: the heap-failure policy (a shortage yields null).
void StartLayerRoutines();
// The table: InstallNoDriver, an empty OpenPortTable, CloseAllPorts as exit
// step.
void StartDriverTable();

}  // namespace comm
