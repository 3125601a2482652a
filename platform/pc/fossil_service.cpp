#include "platform/pc/fossil_service.h"

#include <algorithm>
#include <memory>

#include "platform/base/settings.h"
#include "platform/links/link.h"
#include "platform/pc/uart16550.h"

namespace platform {

namespace {

constexpr std::uint8_t Eoi = pic::NonSpecificEoi;
constexpr std::uint8_t IerIdle = ier::ReceivedData | ier::LineStatus | ier::ModemStatus;
// FIFO on, both cleared, receive trigger at 8: room for eight more before
// the chip overruns while the handler is on its way.
constexpr std::uint8_t FcrOn = fcr::Enable | fcr::ClearReceive | fcr::ClearTransmit | fcr::Trigger8;

// Flow control acts at three quarters full and lets go at one quarter.
constexpr std::size_t HighWater = std::size_t{fossil::ReceiveSize} / 4 * 3;
constexpr std::size_t LowWater = fossil::ReceiveSize / 4;

void Put16(std::uint8_t* at, std::size_t value) {
  at[0] = static_cast<std::uint8_t>(value & 0xFF);
  at[1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

}  // namespace

FossilService::FossilService(Machine& machine, const std::vector<FossilPortSetup>& ports)
    : machine_(machine) {
  for (const FossilPortSetup& s : ports) {
    if (Find(s.port) != nullptr) continue;
    Port p(s);
    // On the AT, IRQ 2 of the bus arrives at the slave as IRQ 9.
    const std::uint8_t irq = s.irq == 2 ? std::uint8_t{9} : s.irq;
    p.slave = irq >= 8;
    p.vector = static_cast<std::uint8_t>(irq < 8 ? 0x08 + irq : 0x70 + irq - 8);
    ports_.push_back(p);
  }
  for (std::size_t i = 0; i < ports_.size(); ++i) {
    ports_[i].entry =
        machine_.RegisterHandler("fossil.irq_com" + std::to_string(ports_[i].setup.port + 1),
                                 [this, i](Registers&) { Interrupt(ports_[i]); });
  }
  previous14_ = machine_.GetVector(fossil::Vector);
  entry14_ = machine_.RegisterHandler("fossil.int14", [this](Registers& r) { Int14(r); });
  machine_.SetVector(fossil::Vector, entry14_);
}

FossilService::~FossilService() {
  const bool saved = machine_.DisableInterrupts();
  for (Port& p : ports_) {
    if (p.active) Deactivate(p);
  }
  if (machine_.GetVector(fossil::Vector) == entry14_) {
    machine_.SetVector(fossil::Vector, previous14_);
  }
  // The addresses stay registered; whoever still points at one (a driver
  // that saved our vector to put back) reaches code that only ends the
  // interrupt, as the BIOS default does.
  machine_.RegisterHandler("fossil.int14", [](Registers&) {});
  for (const Port& p : ports_) {
    const bool slave = p.slave;
    Machine& m = machine_;
    machine_.RegisterHandler("fossil.irq_com" + std::to_string(p.setup.port + 1),
                             [&m, slave](Registers&) {
                               if (slave) m.Out(0xA0, Eoi);
                               m.Out(0x20, Eoi);
                             });
  }
  machine_.RestoreInterrupts(saved);
}

const FossilService::Port* FossilService::Find(std::uint16_t port) const {
  for (const Port& p : ports_) {
    if (p.setup.port == port) return &p;
  }
  return nullptr;
}

std::size_t FossilService::ReceiveCount(std::uint16_t port) const {
  const Port* p = Find(port);
  return p != nullptr ? p->rx.Count() : 0;
}

std::size_t FossilService::TransmitCount(std::uint16_t port) const {
  const Port* p = Find(port);
  return p != nullptr ? p->tx.Count() : 0;
}

// ---- the chip -----------------------------------------------------------------

std::uint8_t FossilService::In(const Port& p, std::uint8_t reg) {
  return machine_.In(static_cast<std::uint16_t>(p.setup.base + reg));
}

void FossilService::Out(const Port& p, std::uint8_t reg, std::uint8_t value) {
  machine_.Out(static_cast<std::uint16_t>(p.setup.base + reg), value);
}

// Reading the LSR clears its error bits: whoever reads it keeps them for the
// next status call.
std::uint8_t FossilService::LineStatus(Port& p) {
  const std::uint8_t v = In(p, uart_reg::Lsr);
  p.errors = static_cast<std::uint8_t>(p.errors | (v & lsr::Errors));
  return v;
}

void FossilService::Activate(Port& p) {
  p.previousVector = machine_.GetVector(p.vector);
  machine_.SetVector(p.vector, p.entry);
  Out(p, uart_reg::Ier, 0x00);
  Out(p, uart_reg::Fcr, FcrOn);
  // Only a 16550A shows both FIFO bits; the first 16550's FIFO loses
  // characters, so it is left off.
  p.burst = (In(p, uart_reg::Iir) & iir::FifoOn16550A) == iir::FifoOn16550A ? 16 : 1;
  if (p.burst == 1) Out(p, uart_reg::Fcr, 0x00);
  LineStatus(p);
  p.errors = 0;
  In(p, uart_reg::Msr);
  In(p, uart_reg::Rbr);
  In(p, uart_reg::Iir);
  p.params = ParamsFromChip(p);
  Out(p, uart_reg::Mcr,
      static_cast<std::uint8_t>((In(p, uart_reg::Mcr) & (mcr::Dtr | mcr::Rts)) | mcr::Out2));
  const std::uint16_t maskPort = p.slave ? 0xA1 : 0x21;
  const auto bit = static_cast<std::uint8_t>(1u << ((p.vector - (p.slave ? 0x70 : 0x08)) & 7));
  machine_.Out(maskPort, static_cast<std::uint8_t>(machine_.In(maskPort) & ~bit));
  if (p.slave) machine_.Out(0x21, static_cast<std::uint8_t>(machine_.In(0x21) & ~0x04));
  p.ier = IerIdle;
  Out(p, uart_reg::Ier, p.ier);
  p.active = true;
}

void FossilService::Deactivate(Port& p) {
  Out(p, uart_reg::Ier, 0x00);
  Out(p, uart_reg::Mcr, static_cast<std::uint8_t>(In(p, uart_reg::Mcr) & ~mcr::Out2));
  const std::uint16_t maskPort = p.slave ? 0xA1 : 0x21;
  const auto bit = static_cast<std::uint8_t>(1u << ((p.vector - (p.slave ? 0x70 : 0x08)) & 7));
  machine_.Out(maskPort, static_cast<std::uint8_t>(machine_.In(maskPort) | bit));
  if (machine_.GetVector(p.vector) == p.entry) machine_.SetVector(p.vector, p.previousVector);
  p.rx.Clear();
  p.tx.Clear();
  p.flow = 0;
  p.flowChar = 0;
  p.xoffReceived = p.xoffSent = p.rtsHeld = false;
  p.active = false;
}

void FossilService::SetLine(Port& p, std::uint8_t params) {
  const std::uint32_t divisor = 115200 / fossil::RateOfCode[params >> 5];
  std::uint8_t parity = 0;
  switch ((params >> 3) & 3) {
    case 1:
      parity = lcr::ParityOn;  // odd
      break;
    case 3:
      parity = lcr::ParityOn | lcr::EvenParity;
      break;
    default:
      break;  // 0 and 2 are both no parity
  }
  Out(p, uart_reg::Lcr, lcr::Dlab);
  Out(p, uart_reg::Dll, static_cast<std::uint8_t>(divisor & 0xFF));
  Out(p, uart_reg::Dlm, static_cast<std::uint8_t>(divisor >> 8));
  // Stop bits (bit 2) and word length (bits 1-0) sit where the LCR has them.
  Out(p, uart_reg::Lcr, static_cast<std::uint8_t>(parity | (params & 0x07)));
  p.params = params;
}

// The line as the host left it, in the parameter byte. A rate the byte has
// no code for is given as the highest code below it (57600 reads as 38400),
// and anything below 300 as 300.
std::uint8_t FossilService::ParamsFromChip(const Port& p) {
  const std::uint8_t lcrValue = In(p, uart_reg::Lcr);
  Out(p, uart_reg::Lcr, static_cast<std::uint8_t>(lcrValue | lcr::Dlab));
  const std::uint32_t divisor = In(p, uart_reg::Dll) | std::uint32_t{In(p, uart_reg::Dlm)} << 8;
  Out(p, uart_reg::Lcr, lcrValue);
  const std::uint32_t baud = 115200 / (divisor == 0 ? 65536 : divisor);
  std::uint8_t code = 2;
  for (std::uint8_t c = 0; c < 8; ++c) {
    if (fossil::RateOfCode[c] <= baud && fossil::RateOfCode[c] > fossil::RateOfCode[code]) {
      code = c;
    }
  }
  std::uint8_t parity = 0;
  if (lcrValue & lcr::ParityOn) parity = (lcrValue & lcr::EvenParity) ? 3 : 1;
  return static_cast<std::uint8_t>(code << 5 | parity << 3 | (lcrValue & 0x07));
}

void FossilService::SetRts(const Port& p, bool on) {
  const std::uint8_t m = In(p, uart_reg::Mcr);
  Out(p, uart_reg::Mcr, static_cast<std::uint8_t>(on ? (m | mcr::Rts) : (m & ~mcr::Rts)));
}

// What waits in the chip below its FIFO's trigger level is fetched first:
// a character is never reported later than it arrived because the FIFO's
// time-out has not yet run.
std::uint16_t FossilService::Status(Port& p) {
  const std::uint8_t lsrValue = Receive(p);
  std::uint8_t ah = p.errors;
  p.errors = 0;
  if (!p.rx.Empty()) ah |= fossil::DataWaiting;
  if (!p.tx.Full()) ah |= fossil::RoomToSend;
  if (p.tx.Empty() && (lsrValue & lsr::Temt)) ah |= fossil::SendEmpty;
  const auto al =
      static_cast<std::uint8_t>((In(p, uart_reg::Msr) & msr::Lines) | fossil::ModemAlwaysSet);
  return static_cast<std::uint16_t>(ah << 8 | al);
}

// ---- transmit and receive ------------------------------------------------------------

// Whenever the transmitter may have room: after a character is queued, at
// the transmitter's interrupt, when XON or CTS comes back. The transmitter's
// interrupt is on only while there is something it can send: an empty THR
// with it on would ask again the moment the handler ends.
void FossilService::Feed(Port& p, bool fromInterrupt) {
  // While the transmitter's interrupt is on, the chip is busy with what it
  // was given and says when it is done; only the handler need look.
  if ((p.ier & ier::TransmitEmpty) && !fromInterrupt) return;
  const bool empty = (LineStatus(p) & lsr::Thre) != 0;
  int room = empty ? p.burst : 0;
  if (p.flowChar != 0 && room > 0) {
    // A flow character goes ahead of everything waiting, held or not.
    Out(p, uart_reg::Thr, p.flowChar);
    p.flowChar = 0;
    --room;
  }
  const bool held = ((p.flow & fossil::ObeyXoff) && p.xoffReceived) ||
                    ((p.flow & fossil::RtsCts) && (In(p, uart_reg::Msr) & msr::Cts) == 0);
  if (!held) {
    for (; room > 0 && !p.tx.Empty(); --room) Out(p, uart_reg::Thr, p.tx.Pop());
  }
  const bool more = p.flowChar != 0 || (!held && !p.tx.Empty());
  const auto want = static_cast<std::uint8_t>(more ? IerIdle | ier::TransmitEmpty : IerIdle);
  if (want != p.ier) {
    p.ier = want;
    Out(p, uart_reg::Ier, want);
  }
}

// Everything the chip holds; the result is the last LSR read, the one that
// found no more.
std::uint8_t FossilService::Receive(Port& p) {
  std::uint8_t lsrValue = 0;
  while ((lsrValue = LineStatus(p)) & lsr::DataReady) {
    const std::uint8_t c = In(p, uart_reg::Rbr);
    if (p.flow & fossil::ObeyXoff) {
      if (c == fossil::Xoff) {
        p.xoffReceived = true;
        continue;
      }
      if (c == fossil::Xon) {
        p.xoffReceived = false;
        Feed(p);
        continue;
      }
    }
    if (p.rx.Full()) {
      p.errors |= fossil::Overrun;
      continue;
    }
    p.rx.Push(c);
    if (p.rx.Count() >= HighWater) {
      if ((p.flow & fossil::SendXoff) && !p.xoffSent) {
        p.xoffSent = true;
        p.flowChar = fossil::Xoff;
        Feed(p);
      }
      if ((p.flow & fossil::RtsCts) && !p.rtsHeld) {
        p.rtsHeld = true;
        SetRts(p, false);
      }
    }
  }
  return lsrValue;
}

// After characters have left the receive buffer: the remote may go on.
void FossilService::Taken(Port& p) {
  if (p.rx.Count() > LowWater) return;
  if (p.xoffSent) {
    p.xoffSent = false;
    p.flowChar = fossil::Xon;
    Feed(p);
  }
  if (p.rtsHeld) {
    p.rtsHeld = false;
    SetRts(p, true);
  }
}

void FossilService::Interrupt(Port& p) {
  // Every cause until the chip has none left; the bound only keeps a chip
  // that never stops asking from holding the machine for good.
  for (int guard = 0; guard < 65536; ++guard) {
    const std::uint8_t id = In(p, uart_reg::Iir);
    if (id & iir::NonePending) break;
    switch (id & 0x06) {
      case iir::LineStatus:
        LineStatus(p);
        break;
      case iir::ReceivedData:  // also the FIFO's character time-out (0Ch)
        Receive(p);
        break;
      case iir::TransmitEmpty:
        Feed(p, true);
        break;
      default:
        In(p, uart_reg::Msr);
        Feed(p, true);  // CTS may be back
        break;
    }
  }
  if (p.slave) machine_.Out(0xA0, Eoi);
  machine_.Out(0x20, Eoi);
  // IER off and on again: a cause that came up after the last IIR read gives
  // the 8259 a fresh edge.
  Out(p, uart_reg::Ier, 0x00);
  Out(p, uart_reg::Ier, p.ier);
}

// A FOSSIL waits with interrupts on, so that its handler can make room or
// bring the character; the time goes to whatever else the machine has to do.
void FossilService::Wait() {
  machine_.EnableInterrupts();
  machine_.Idle();
  machine_.DisableInterrupts();
}

std::uint16_t FossilService::Info(Port& p, FarPointer to, std::uint16_t count) {
  const auto n = static_cast<std::uint16_t>(std::min(count, fossil::InfoSize));
  std::uint8_t* bytes = machine_.DataAt(to, n);
  if (bytes == nullptr) return 0;
  std::array<std::uint8_t, fossil::InfoSize> b{};
  Put16(&b[fossil::info::StructSize], fossil::InfoSize);
  b[fossil::info::Revision] = 5;
  b[fossil::info::OwnRevision] = 1;
  const FarPointer ident =
      machine_.DataAddress(ident_.data(), static_cast<std::uint16_t>(ident_.size()));
  Put16(&b[fossil::info::Ident], ident.offset);
  Put16(&b[fossil::info::Ident + 2], ident.segment);
  Put16(&b[fossil::info::ReceiveSize], p.rx.Capacity());
  Put16(&b[fossil::info::ReceiveFree], p.rx.Free());
  Put16(&b[fossil::info::TransmitSize], p.tx.Capacity());
  Put16(&b[fossil::info::TransmitFree], p.tx.Free());
  b[fossil::info::ScreenColumns] = 80;  // the local screen
  b[fossil::info::ScreenRows] = 25;
  b[fossil::info::LineParams] = p.params;
  std::copy_n(b.begin(), n, bytes);
  return n;
}

// ---- INT 14h ------------------------------------------------------------------------

void FossilService::Int14(Registers& r) {
  Port* found = Find(r.dx);
  if (found == nullptr) return;  // not ours: as the BIOS's IRET left it
  Port& p = *found;
  ++calls_;
  // INT clears the interrupt flag and IRET puts it back; the flag goes on
  // only while a function waits.
  const bool saved = machine_.DisableInterrupts();
  if (!p.active) Activate(p);
  const auto al = static_cast<std::uint8_t>(r.ax & 0xFF);
  switch (r.ax >> 8) {
    case fossil::function::SetLine:
      SetLine(p, al);
      r.ax = Status(p);
      break;
    case fossil::function::Transmit:
      while (p.tx.Full()) {
        Feed(p);
        Wait();
      }
      p.tx.Push(al);
      Feed(p);
      r.ax = Status(p);
      break;
    case fossil::function::Receive:
      Receive(p);
      while (p.rx.Empty()) Wait();
      r.ax = p.rx.Pop();  // AH 0: no error
      Taken(p);
      break;
    case fossil::function::Status:
      r.ax = Status(p);
      break;
    case fossil::function::Initialise:
      // Initialising raises DTR; BX = 4F50h would ask for a ^C check, which
      // this FOSSIL does not offer (it has no keyboard).
      Out(p, uart_reg::Mcr, static_cast<std::uint8_t>(In(p, uart_reg::Mcr) | mcr::Dtr));
      r.ax = fossil::Signature;
      r.bx = fossil::InitialiseBx;
      break;
    case fossil::function::Deinitialise:
      Deactivate(p);
      break;
    case fossil::function::SetDtr: {
      const std::uint8_t m = In(p, uart_reg::Mcr);
      Out(p, uart_reg::Mcr, static_cast<std::uint8_t>(al == 1 ? (m | mcr::Dtr) : (m & ~mcr::Dtr)));
      break;
    }
    case fossil::function::PurgeOutput:
      p.tx.Clear();
      break;
    case fossil::function::PurgeInput:
      Receive(p);  // what the chip holds goes too
      p.rx.Clear();
      Taken(p);
      break;
    case fossil::function::TransmitNoWait:
      if (p.tx.Full()) {
        r.ax = 0;
      } else {
        p.tx.Push(al);
        Feed(p);
        r.ax = 1;
      }
      break;
    case fossil::function::Peek:
      Receive(p);
      r.ax = p.rx.Empty() ? std::uint16_t{0xFFFF} : p.rx.Front();
      break;
    case fossil::function::FlowControl:
      // Only the low bits count; callers of the later revision put F0h on
      // top.
      p.flow =
          static_cast<std::uint8_t>(al & (fossil::ObeyXoff | fossil::RtsCts | fossil::SendXoff));
      if (!(p.flow & fossil::ObeyXoff)) p.xoffReceived = false;
      if (!(p.flow & fossil::SendXoff) && p.xoffSent) {
        p.xoffSent = false;
        p.flowChar = fossil::Xon;
      }
      if (!(p.flow & fossil::RtsCts) && p.rtsHeld) {
        p.rtsHeld = false;
        SetRts(p, true);
      }
      Feed(p);
      break;
    case fossil::function::DriverInfo:
      r.ax = Info(p, FarPointer{r.di, r.es}, r.cx);
      break;
    default:
      break;
  }
  machine_.RestoreInterrupts(saved);
}

}  // namespace platform
