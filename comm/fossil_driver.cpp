#include "comm/fossil_driver.h"

#include <new>

#include "platform/base/uart_registers.h"
#include "platform/pc/machine.h"

namespace comm {

namespace {

FossilDriverState driver;

namespace fossil = platform::fossil;
namespace function = platform::fossil::function;
using async_error::NotOffered;

// The carry flag in the block's flags word.
constexpr std::uint16_t CarryFlag = 0x0001;
// A receive (function 02h) whose AH has its low three bits all set brought
// no character back.
constexpr std::uint8_t ReceiveFailed = 0x07;
// AH of a peek (function 0Ch) with nothing waiting: the FOSSIL answers AX
// FFFFh.
constexpr std::uint8_t NothingToPeek = 0xFF;
// HwReceiveMask of a FOSSIL port while its RTS/CTS flow is on.
constexpr std::uint8_t FossilRtsCtsOn = 1;
// With the FOSSIL's own free count not asked for, the door is only told
// whether the transmit buffer is nearly empty: more than this share free.
constexpr std::uint32_t NearlyEmptyPercent = 90;

FossilRegisters& Regs() {
  return driver.Registers;
}

void SetAh(std::uint8_t ah) {
  Regs().AX = static_cast<std::uint16_t>((Regs().AX & 0x00FF) | ah << 8);
}
void SetAl(std::uint8_t value) {
  Regs().AX = static_cast<std::uint16_t>((Regs().AX & 0xFF00) | value);
}
std::uint8_t Ah() {
  return static_cast<std::uint8_t>(Regs().AX >> 8);
}
std::uint8_t Al() {
  return static_cast<std::uint8_t>(Regs().AX & 0xFF);
}

// INT 14h with the block: every register goes in as the block holds it,
// and comes back as the FOSSIL left it. The machine's register set has no
// BP; the FOSSIL never changes it, so it stays as the block has it.
void CallFossil() {
  FossilRegisters& f = Regs();
  platform::Registers r;
  r.ax = f.AX;
  r.bx = f.BX;
  r.cx = f.CX;
  r.dx = f.DX;
  r.si = f.SI;
  r.di = f.DI;
  r.ds = f.DS;
  r.es = f.ES;
  r.carry = (f.Flags & CarryFlag) != 0;
  platform::Intr(fossil::Vector, r);
  f.AX = r.ax;
  f.BX = r.bx;
  f.CX = r.cx;
  f.DX = r.dx;
  f.SI = r.si;
  f.DI = r.di;
  f.DS = r.ds;
  f.ES = r.es;
  f.Flags = static_cast<std::uint16_t>((f.Flags & ~CarryFlag) | (r.carry ? CarryFlag : 0));
}

// A function for the port: AH and DX, the port number whole.
void CallFor(PortRef p, std::uint8_t function) {
  SetAh(function);
  Regs().DX = p->PortIndex;
  CallFossil();
}

void Report(PortRef p, std::uint16_t code) {
  Drivers().ReportPortError(p, code);
}

std::uint16_t InfoWord(int offset) {
  return static_cast<std::uint16_t>(driver.Info[offset] | driver.Info[offset + 1] << 8);
}

// Function 1Bh into FossilInfo, filled with FFh first so that whatever the
// FOSSIL does not write is recognisable. The FOSSIL copies at most CX bytes
// of its structure to ES:DI, so a FOSSIL with a longer one writes nothing
// past the buffer.
void ReadInfo(PortRef p) {
  driver.Info.fill(0xFF);
  const platform::FarPointer at = platform::DataAddress(driver.Info.data(), FossilInfoSize);
  SetAh(function::DriverInfo);
  Regs().CX = FossilInfoSize;
  Regs().ES = at.segment;
  Regs().DI = at.offset;
  Regs().DX = p->PortIndex;
  CallFossil();
}

// The status answer of functions 01h and 03h: AL the modem status in the
// MSR's bit positions (DCD in bit 7), AH the line status (data waiting,
// room to send, the errors).
void StoreStatus(PortRef p) {
  p->ModemStatus = Al();
  p->LineStatus = Ah();
}

// ---- slots ----------------------------------------------------------------------

void ClosePort(PortRef& port);
void SetLineParams(PortRef p, std::int32_t baud, std::uint8_t parity, std::uint8_t dataBits,
                   std::uint8_t stopBits);

void GetLineParams(PortRef p, std::int32_t& baud, std::uint8_t& parity, std::uint8_t& dataBits,
                   std::uint8_t& stopBits, bool fromDevice) {
  if (!fromDevice) {
    baud = p->Baud;
    parity = p->Parity;
    dataBits = p->DataBits;
    stopBits = p->StopBits;
    return;
  }
  ReadInfo(p);
  // The structure's line byte holds only the rate the FOSSIL can name; the
  // format is not read back.
  baud = FossilRateOfCode(static_cast<std::uint8_t>(driver.Info[fossil_info::LineParams] >> 5));
  parity = 0;
  dataBits = 8;
  stopBits = 1;
}

void OpenPort(PortRef& port, std::uint8_t portNumber, std::uint16_t, std::uint16_t) {
  AsyncError() = 0;
  // Initialising is the FOSSIL's own test of being there: a FOSSIL that
  // serves the port answers AX 1954h, anything else (the BIOS's INT 14h, a
  // FOSSIL for other ports) does not.
  SetAh(function::Initialise);
  Regs().BX = 0;  // no ^C flag for the FOSSIL to watch
  Regs().DX = portNumber;
  CallFossil();
  if (Regs().AX != fossil::Signature) {
    AsyncError() = async_error::NoFossil;
    return;
  }
  PortRef p = AllocatePortRecord();
  if (p == nullptr) {
    AsyncError() = async_error::NoMemory;
    return;
  }
  std::uint8_t slot = 0;
  for (std::uint8_t i = FirstFossilEntry; i <= OpenPortEntries && slot == 0; ++i) {
    if (OpenPortTable()[i] == nullptr) slot = i;
  }
  if (slot == 0) {
    ReleasePortRecord(p);
    AsyncError() = async_error::NoFreeEntry;
    return;
  }
  p->TableSlot = slot;
  OpenPortTable()[slot] = p;
  p->PortIndex = portNumber;
  p->ModemControl = 0;
  p->SoftFlowMode = 0;
  p->XoffReceived = false;
  p->XoffSent = false;
  p->HwSendMask = 0;
  p->HwReceiveMask = 0;
  p->HwReceiveHeld = false;
  p->HoldReason = 0;
  p->LineStatus = 0;
  p->XonChar = DefaultXon;
  p->XoffChar = DefaultXoff;
  p->Options = option::FossilAtOpen;
  p->TransmitterIdle = true;
  p->Buffered = false;
  p->CloseProc = ClosePort;
  p->ErrorHook = NoErrorHook;
  p->ErrorHookData = nullptr;
  p->AbortCheck = NeverAbort;
  p->ReduceErrorCodes = false;
  // The buffers are the FOSSIL's; the record's rings are never used.
  p->InSize = 65535;
  p->OutSize = 65535;
  p->InCount = 0;
  p->OutCount = 0;
  GetLineParams(p, p->Baud, p->Parity, p->DataBits, p->StopBits, true);
  port = p;
}

void OpenPortConfigured(PortRef& port, std::uint8_t portNumber, std::int32_t baud,
                        std::uint8_t parity, std::uint8_t dataBits, std::uint8_t stopBits,
                        std::uint16_t inSize, std::uint16_t outSize, std::uint16_t options) {
  OpenPort(port, portNumber, inSize, outSize);
  if (AsyncError() != 0) return;
  SetLineParams(port, baud, parity, dataBits, stopBits);
  if (AsyncError() != 0) {
    const std::uint8_t slot = port->TableSlot;
    ReleasePortRecord(port);
    OpenPortTable()[slot] = nullptr;
    return;
  }
  port->Options = static_cast<std::uint16_t>(options | (port->Options & option::SlaveIrq));
}

// The FOSSIL port stays initialised: the host that loaded the FOSSIL goes
// on with the line after the door, so it is not deinitialised (05h).
void ClosePort(PortRef& port) {
  AsyncError() = 0;
  if (port == nullptr) return;
  const std::uint8_t slot = port->TableSlot;
  ReleasePortRecord(port);
  OpenPortTable()[slot] = nullptr;
}

void SetLineParams(PortRef p, std::int32_t baud, std::uint8_t parity, std::uint8_t dataBits,
                   std::uint8_t stopBits) {
  AsyncError() = 0;
  std::uint8_t code = 0;
  if (baud == 0) {
    if (!FossilRateCode(p->Baud, code)) code = 0;
  } else if (!FossilRateCode(baud, code)) {
    Report(p, async_error::NoFossilRate);
    return;
  }
  // The parity bits of the BIOS's line byte: 00 none, 01 odd, 11 even.
  // Mark and space have no code.
  std::uint8_t parityCode = 0;
  switch (parity) {
    case 0:
      parityCode = 0;
      break;
    case 1:
      parityCode = 1;
      break;
    case 2:
      parityCode = 3;
      break;
    default:
      Report(p, async_error::FossilParityNotOffered);
      return;
  }
  // The line byte as the BIOS's INT 14h takes it: bits 7-5 the rate code,
  // 4-3 the parity, 2 two stop bits, 1-0 the word length (5 to 8 as 0 to
  // 3). The port goes in DX cut to the eight COM ports.
  SetAh(function::SetLine);
  SetAl(
      static_cast<std::uint8_t>(code * 32 + parityCode * 8 + (stopBits - 1) * 4 + (dataBits - 5)));
  Regs().DX = p->PortIndex & 7;
  const std::uint16_t before = Regs().AX;
  CallFossil();
  // A FOSSIL answers with the status; AX as it went in means nobody took it.
  if (Regs().AX == before) {
    Report(p, async_error::FossilRefusedLine);
    return;
  }
  if (baud != 0) p->Baud = baud;
  p->Parity = parity;
  p->DataBits = dataBits;
  p->StopBits = stopBits;
}

void SetModemLines(PortRef p, bool dtr, bool rts) {
  AsyncError() = 0;
  // AL 1 raises DTR, 0 drops it.
  SetAl(dtr ? 1 : 0);
  CallFor(p, function::SetDtr);
  // The FOSSIL has no call for RTS: the wish is only recorded.
  p->ModemControl =
      static_cast<std::uint8_t>((p->ModemControl & ~(platform::mcr::Dtr | platform::mcr::Rts)) |
                                (dtr ? platform::mcr::Dtr : 0) | (rts ? platform::mcr::Rts : 0));
}

void GetModemLines(PortRef p, bool& dtr, bool& rts) {
  Report(p, NotOffered);
  dtr = true;
  rts = true;
}

bool CharAvailable(PortRef p) {
  CallFor(p, function::Status);
  StoreStatus(p);
  return (Ah() & fossil::DataWaiting) != 0;
}

bool TransmitReady(PortRef p) {
  CallFor(p, function::Status);
  StoreStatus(p);
  return (Ah() & fossil::RoomToSend) != 0;
}

void ReceiveChar(PortRef p, std::uint8_t& ch) {
  AsyncError() = 0;
  if (!CharAvailable(p)) {
    // The character stays as the caller had it.
    Report(p, async_error::Reported(async_error::NothingWaiting));
    return;
  }
  CallFor(p, function::Receive);
  if ((Ah() & ReceiveFailed) == ReceiveFailed) {
    ch = NoCharacter;
    Report(p, async_error::Reported(async_error::FossilReceiveError));
    return;
  }
  ch = Al();
  p->LineStatus = Ah();
}

void PeekChar(PortRef p, std::uint8_t& ch, std::uint16_t position) {
  AsyncError() = 0;
  if (position != 1) {
    // The FOSSIL shows only the next character.
    ch = NoCharacter;
    Report(p, async_error::BadArgument);
    return;
  }
  CallFor(p, function::Peek);
  if (Ah() == NothingToPeek) {
    Report(p, async_error::Reported(async_error::NothingWaiting));
    return;
  }
  AsyncError() = 0;
  p->LineStatus = Ah();
  ch = Al();
}

// Function 01h waits inside the FOSSIL until its buffer has room; 0Bh
// returns at once, with AX 0 when there was none.
void TransmitChar(PortRef p, std::uint8_t ch) {
  AsyncError() = 0;
  SetAl(ch);
  if (p->Options & option::FossilWaitTransmit) {
    CallFor(p, function::Transmit);
  } else {
    CallFor(p, function::TransmitNoWait);
    if (Regs().AX == 0) {
      // Not taken: the character is lost.
      Report(p, async_error::Reported(async_error::RingFull));
      return;
    }
  }
  StoreStatus(p);
}

void SendBreak(PortRef p) {
  Report(p, NotOffered);
}

// The FOSSIL owns the chip, its interrupt and its vector: there is nothing
// for this driver to switch on, off, save or restore.
void Nothing(PortRef, bool) {}
void NothingState(PortRef, SavedStateBytes&) {}

// The FOSSIL reduces a code only after a hook has been called.
void ReportPortError(PortRef p, std::uint16_t code) {
  ReportThroughHook(p, code, /*reduceOnlyAfterHook=*/true);
}

std::uint8_t ReadLineStatus(PortRef p) {
  CallFor(p, function::Status);
  StoreStatus(p);
  return p->LineStatus;
}

std::uint8_t ReadModemStatus(PortRef p) {
  CallFor(p, function::Status);
  StoreStatus(p);
  return p->ModemStatus;
}

// Function 0Fh sets hardware and XON/XOFF flow in one byte, so each of the
// two settings sends the other's bits along as they stand.
std::uint8_t SoftwareBits(std::uint8_t softFlowMode) {
  return static_cast<std::uint8_t>(
      ((softFlowMode & software_flow::ObeyXoff) ? fossil::ObeyXoff : 0) |
      ((softFlowMode & software_flow::SendXoff) ? fossil::SendXoff : 0));
}

void SetHardwareFlow(PortRef p, bool enable, std::uint16_t, std::uint16_t, std::uint16_t options) {
  AsyncError() = 0;
  if (enable) {
    // The FOSSIL knows one kind of hardware flow: RTS and CTS together.
    constexpr std::uint16_t rtsCts = hardware_flow::RtsHoldsRemote | hardware_flow::CtsGatesSending;
    if ((options & rtsCts) != rtsCts) {
      Report(p, async_error::FossilFlowNotOffered);
      return;
    }
    SetAl(static_cast<std::uint8_t>(fossil::RtsCts | SoftwareBits(p->SoftFlowMode)));
    CallFor(p, function::FlowControl);
    p->HwReceiveMask = FossilRtsCtsOn;
  } else {
    SetAl(SoftwareBits(p->SoftFlowMode));
    CallFor(p, function::FlowControl);
    p->HwReceiveMask = 0;
  }
}

std::uint8_t HardwareFlowState(PortRef p) {
  return p->HwReceiveMask == FossilRtsCtsOn ? flow_state::On : flow_state::Off;
}

void SetSoftwareFlow(PortRef p, bool enable, std::uint16_t, std::uint16_t, std::uint8_t options) {
  AsyncError() = 0;
  const std::uint8_t hardware = p->HwReceiveMask == FossilRtsCtsOn ? fossil::RtsCts : 0;
  if (enable) {
    SetAl(static_cast<std::uint8_t>(SoftwareBits(options) | hardware));
    CallFor(p, function::FlowControl);
    p->SoftFlowMode = options;
  } else {
    SetAl(hardware);
    CallFor(p, function::FlowControl);
    p->SoftFlowMode = 0;
  }
}

std::uint8_t SoftwareFlowState(PortRef p) {
  return p->SoftFlowMode != 0 ? flow_state::On : flow_state::Off;
}

void SetFlowChars(PortRef p, std::uint8_t, std::uint8_t, bool) {
  Report(p, NotOffered);
}

void BufferStatus(PortRef p, std::uint16_t& receiveFree, std::uint16_t& transmitFree,
                  std::uint16_t& receiveUsed, std::uint16_t& transmitUsed) {
  ReadInfo(p);
  const std::uint16_t inSize = InfoWord(fossil_info::ReceiveSize);
  const std::uint16_t inFree = InfoWord(fossil_info::ReceiveFree);
  const std::uint16_t outSize = InfoWord(fossil_info::TransmitSize);
  const std::uint16_t outFree = InfoWord(fossil_info::TransmitFree);
  const bool correct = (p->Options & option::FossilCountCorrection) != 0;
  receiveFree = inFree;
  receiveUsed = static_cast<std::uint16_t>(inSize - inFree);
  if (p->Options & option::FossilOwnFreeCount) {
    // Some FOSSILs keep one byte of an empty buffer in use.
    transmitFree =
        (correct && outFree == static_cast<std::uint16_t>(outSize - 1)) ? outSize : outFree;
  } else {
    transmitFree = 0;
    if (outSize != 0 && std::uint32_t{outFree} * 100 / outSize > NearlyEmptyPercent) {
      transmitFree = 65535;
    }
  }
  transmitUsed = static_cast<std::uint16_t>(outSize - outFree);
  if (correct && transmitUsed == 1) transmitUsed = 0;
}

void FlushBuffers(PortRef p, bool receive, bool transmit) {
  if (receive) CallFor(p, function::PurgeInput);
  if (transmit) CallFor(p, function::PurgeOutput);
}

void SetPortResources(std::uint8_t, std::uint16_t, std::uint8_t, std::uint8_t) {
  AsyncError() = NotOffered;  // no port to report it on
}

// No KickTransmitter: a FOSSIL port has no ring to start, and the slot
// keeps what it held.
constexpr DriverSlotTable FossilOperations{
    .OpenPortConfigured = OpenPortConfigured,
    .OpenPort = OpenPort,
    .ClosePort = ClosePort,
    .SetLineParams = SetLineParams,
    .GetLineParams = GetLineParams,
    .SetModemLines = SetModemLines,
    .GetModemLines = GetModemLines,
    .ReceiveChar = ReceiveChar,
    .PeekChar = PeekChar,
    .TransmitChar = TransmitChar,
    .CharAvailable = CharAvailable,
    .TransmitReady = TransmitReady,
    .SendBreak = SendBreak,
    .ActivatePort = Nothing,
    .DeactivatePort = Nothing,
    .SaveHardwareState = NothingState,
    .RestoreHardwareState = NothingState,
    .ReportPortError = ReportPortError,
    .ReadLineStatus = ReadLineStatus,
    .ReadModemStatus = ReadModemStatus,
    .SetHardwareFlow = SetHardwareFlow,
    .HardwareFlowState = HardwareFlowState,
    .SetSoftwareFlow = SetSoftwareFlow,
    .SoftwareFlowState = SoftwareFlowState,
    .SetFlowChars = SetFlowChars,
    .BufferStatus = BufferStatus,
    .FlushBuffers = FlushBuffers,
    .SetPortResources = SetPortResources,
};

}  // namespace

FossilDriverState& FossilDriver() {
  return driver;
}

// The BIOS's rate codes 2 to 7 (300 to 9600 baud); the FOSSIL puts 19200
// and 38400 where the BIOS had 110 and 150.
bool FossilRateCode(std::int32_t baud, std::uint8_t& code) {
  switch (baud / 10) {
    case 30:
      code = 2;
      return true;
    case 60:
      code = 3;
      return true;
    case 120:
      code = 4;
      return true;
    case 240:
      code = 5;
      return true;
    case 480:
      code = 6;
      return true;
    case 960:
      code = 7;
      return true;
    case 1920:
      code = 0;
      return true;
    case 3840:
      code = 1;
      return true;
    default:
      return false;
  }
}

std::int32_t FossilRateOfCode(std::uint8_t code) {
  return static_cast<std::int32_t>(fossil::RateOfCode[code & 7]);
}

void InstallFossilDriver() {
  InstallDriver(FossilOperations);
}

void StartFossilDriver() {
  driver = FossilDriverState{};
  InstallFossilDriver();
}

}  // namespace comm
