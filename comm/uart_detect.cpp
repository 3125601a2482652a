#include "comm/uart_detect.h"

#include "platform/base/uart_registers.h"
#include "platform/pc/machine.h"

namespace comm {

namespace {

UartChipState chip;

using platform::uart_reg::Dll, platform::uart_reg::Ier, platform::uart_reg::Dlm,
    platform::uart_reg::Iir, platform::uart_reg::Fcr, platform::uart_reg::Lcr,
    platform::uart_reg::Mcr, platform::uart_reg::Scr;
namespace fcr = platform::fcr;
namespace iir = platform::iir;
namespace lcr = platform::lcr;

std::uint8_t In(std::uint16_t base, std::uint16_t reg) {
  return platform::PortIn(static_cast<std::uint16_t>(base + reg));
}
void Out(std::uint16_t base, std::uint16_t reg, std::uint8_t v) {
  platform::PortOut(static_cast<std::uint16_t>(base + reg), v);
}

// The vectors the two 8259s are programmed for on the PC: IRQ 0-7 at
// 08h-0Fh, IRQ 8-15 at 70h-77h.
constexpr std::uint8_t MasterVectors = 0x08;
constexpr std::uint8_t SlaveVectors = 0x70;
constexpr std::uint8_t SlaveVectorOffset = SlaveVectors - 8;  // IRQ 8 + 68h = 70h

bool VectorAllowed(std::uint8_t v) {
  return (v >= MasterVectors && v <= MasterVectors + 7) ||
         (v >= SlaveVectors && v <= SlaveVectors + 7);
}

// The value DetectUartType writes to the scratch register and reads back.
constexpr std::uint8_t ScratchProbe = 0xF0;

std::uint16_t SavedWord(const SavedStateBytes& state, std::size_t at) {
  return static_cast<std::uint16_t>(state[at + 1] << 8 | state[at]);
}
void StoreWord(SavedStateBytes& state, std::size_t at, std::uint16_t value) {
  state[at] = static_cast<std::uint8_t>(value & 0xFF);
  state[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

UartChipState& UartChip() {
  return chip;
}
void ResetUartChipTables() {
  chip = UartChipState{};
}

// The AT's second 8259 took the master's IR2 for its cascade, and the
// bus's IRQ 2 pin was wired to the slave's IR1: a card jumpered for IRQ 2
// interrupts as IRQ 9, through vector 71h instead of 0Ah.
std::uint8_t EffectiveIrq(std::uint8_t irq) {
  return irq == 2 ? 9 : irq;
}
std::uint8_t EffectiveVector(std::uint8_t vector) {
  return vector == MasterVectors + 2 ? SlaveVectorOffset + 9 : vector;
}

bool UartPresent(std::uint16_t base) {
  // Bits that read 0 on every 8250-family chip (IER's upper four, IIR's
  // bits 5-4, MCR's upper three); a floating bus reads FFh.
  return (In(base, Ier) & 0xF0) == 0 && (In(base, Iir) & 0x30) == 0 && (In(base, Mcr) & 0xE0) == 0;
}

// IER holds what is written to it; a port that does not keep a 0 is no
// UART, or one whose interrupts could not be switched off. The old value
// goes back, so the test leaves the chip as it found it.
bool UartIerTest(std::uint16_t base) {
  const std::uint8_t saved = In(base, Ier);
  Out(base, Ier, 0x00);
  const std::uint8_t back = In(base, Ier);
  Out(base, Ier, saved);
  return back == 0;
}

std::uint8_t DetectUartType(std::uint16_t base, bool fullTest) {
  if (fullTest && !(UartPresent(base) && UartIerTest(base))) return uart_type::None;
  // The first 8250 has no scratch register: what is written to offset 7 is
  // lost. Every later member keeps it.
  const std::uint8_t savedScratch = In(base, Scr);
  Out(base, Scr, ScratchProbe);
  if (In(base, Scr) != ScratchProbe) return uart_type::Uart8250;
  Out(base, Scr, savedScratch);
  // FCR shares offset 2 with IIR; a chip without a FIFO ignores the write.
  // Once a FIFO is asked for, IIR bits 7-6 show it: both set on a 16550A,
  // only bit 7 on the first 16550, whose FIFO loses characters.
  const std::uint8_t before = In(base, Iir);
  Out(base, Fcr, fcr::Trigger14 | fcr::Enable);
  const std::uint8_t after = In(base, Iir);
  if ((before & iir::FifoOn16550A) != iir::FifoOn16550A) {
    // The probe must not leave on a FIFO the host had off; the same two
    // writes as SetUartFifo's.
    Out(base, Fcr, fcr::Enable);
    Out(base, Fcr, 0x00);
  }
  switch (after & iir::FifoOn16550A) {
    case iir::FifoOn16550A:
      return uart_type::Uart16550A;
    case iir::FifoOn16550:
      return uart_type::Uart16550;
    default:
      // 01 in bits 7-6 comes from no chip of the family: no usable FIFO.
      return uart_type::Uart16450;
  }
}

// FCR is write-only, and its other bits are taken only in a write that has
// the enable bit set: the enable is written alone first, so the FIFO is on
// before its trigger level is set, then the value wanted (00h switches the
// FIFO off again).
void SetUartFifo(std::uint16_t base, bool enable, std::uint8_t trigger) {
  std::uint8_t value = 0x00;
  if (enable) {
    const std::uint8_t level = trigger < 4    ? fcr::Trigger1
                               : trigger < 8  ? fcr::Trigger4
                               : trigger < 14 ? fcr::Trigger8
                                              : fcr::Trigger14;
    value = static_cast<std::uint8_t>(fcr::Enable | level);
  }
  Out(base, Fcr, fcr::Enable);
  Out(base, Fcr, value);
}

bool UartFifoEnabled(std::uint16_t base) {
  return (In(base, Iir) & iir::FifoOn16550A) == iir::FifoOn16550A;
}

platform::FarPointer SavedVector(const SavedStateBytes& state) {
  return {.offset = SavedWord(state, saved_state::VectorOffset),
          .segment = SavedWord(state, saved_state::VectorSegment)};
}

void StoreSavedVector(SavedStateBytes& state, platform::FarPointer vector) {
  StoreWord(state, saved_state::VectorOffset, vector.offset);
  StoreWord(state, saved_state::VectorSegment, vector.segment);
}

void SaveUartState(std::uint16_t base, std::uint8_t vector, SavedStateBytes& state) {
  namespace at = saved_state;
  state[at::Ier] = In(base, Ier);
  state[at::Mcr] = In(base, Mcr);
  state[at::Lcr] = In(base, Lcr);
  {
    // With DLAB set, offsets 0 and 1 are the divisor latch: an interrupt
    // handler reading RBR or writing IER meanwhile would hit the divisor
    // instead, so the interrupts wait until LCR is back.
    platform::InterruptsOff off;
    Out(base, Lcr, static_cast<std::uint8_t>(state[at::Lcr] | lcr::Dlab));
    state[at::DivisorLow] = In(base, Dll);
    state[at::DivisorHigh] = In(base, Dlm);
    Out(base, Lcr, state[at::Lcr]);
  }
  // FCR cannot be read back; IIR bits 7-6 tell whether a 16550A's FIFO is
  // on, and that is all the restore can put back.
  if (DetectUartType(base, false) == uart_type::Uart16550A) state[at::Iir] = In(base, Iir);
  StoreSavedVector(state, platform::GetIntVec(vector));
}

void RestoreUartState(std::uint16_t base, std::uint8_t vector, const SavedStateBytes& state) {
  namespace at = saved_state;
  Out(base, Ier, state[at::Ier]);
  Out(base, Mcr, state[at::Mcr]);
  {
    // The divisor latch with interrupts off, as at the save.
    platform::InterruptsOff off;
    Out(base, Lcr, static_cast<std::uint8_t>(state[at::Lcr] | lcr::Dlab));
    Out(base, Dll, state[at::DivisorLow]);
    Out(base, Dlm, state[at::DivisorHigh]);
    Out(base, Lcr, state[at::Lcr]);
  }
  if (DetectUartType(base, false) == uart_type::Uart16550A) {
    // The trigger level the host had is not known (FCR is write-only): a
    // FIFO that was on comes back with the middle one, 8 bytes.
    if ((state[at::Iir] & iir::FifoOn16550A) == iir::FifoOn16550A) {
      SetUartFifo(base, true, 8);
    } else {
      SetUartFifo(base, false, 0);
    }
  }
  platform::SetIntVec(vector, SavedVector(state));
}

// Which machine this is, by the BIOS: the model byte at F000:FFFE, and on
// machines from the AT on the system configuration table that INT 15h
// function C0h points ES:BX at (its bytes 2 and 3 the model and submodel).
bool IsPs2Machine() {
  // Above FCh are the PC, XT and PCjr: older than the PS/2, and without
  // the configuration call.
  if (platform::PeekByte(0xF000, 0xFFFE) > 0xFC) return false;
  platform::Registers r;
  r.ax = 0xC000;
  platform::Intr(0x15, r);
  // A BIOS without the call sets the carry flag or leaves ES:BX at 0.
  if ((r.es == 0 && r.bx == 0) || r.carry) return false;
  const std::uint8_t model = platform::PeekByte(r.es, static_cast<std::uint16_t>(r.bx + 2));
  const std::uint8_t submodel = platform::PeekByte(r.es, static_cast<std::uint16_t>(r.bx + 3));
  if (submodel & 0x80) return false;
  // Below FCh: the PS/2 Models 30 and 80 and their kin. FCh is the AT
  // family, where the PS/2 Models 50 and 60 have submodels 04h and 05h.
  if (model < 0xFC) return true;
  return model == 0xFC && submodel > 3;
}

void ApplyCom34AddressMode(std::uint8_t portNumber) {
  if (portNumber != Com3 && portNumber != Com4) return;
  bool ps2 = false;
  switch (chip.Com34AddressMode) {
    case 0:
      ps2 = true;
      break;
    case 1:
      ps2 = false;
      break;
    case 2:
      ps2 = IsPs2Machine();
      break;
    default:
      return;
  }
  if (ps2) {
    chip.ComBaseTable[Com3] = 0x3220;
    chip.ComBaseTable[Com4] = 0x3228;
    chip.ComIrqTable[Com3] = chip.ComIrqTable[Com4] = 3;
    chip.ComVectorTable[Com3] = chip.ComVectorTable[Com4] = 0x0B;
  } else {
    chip.ComBaseTable[Com3] = 0x03E8;
    chip.ComBaseTable[Com4] = 0x02E8;
    chip.ComIrqTable[Com3] = 4;
    chip.ComIrqTable[Com4] = 3;
    chip.ComVectorTable[Com3] = 0x0C;
    chip.ComVectorTable[Com4] = 0x0B;
  }
}

void SetPortResources(std::uint8_t n, std::uint16_t base, std::uint8_t irq, std::uint8_t vector) {
  AsyncError() = 0;
  // Nothing outside the eight ports, the sixteen IRQs and the sixteen IRQ
  // vectors goes into the tables.
  if (n >= ComPorts || irq > 15 || (vector != 0 && !VectorAllowed(vector))) {
    AsyncError() = async_error::BadArgument;
    return;
  }
  irq = EffectiveIrq(irq);
  vector = EffectiveVector(vector);
  if (base != 0) chip.ComBaseTable[n] = base;
  // An IRQ given alone brings its vector, and a vector given alone its IRQ,
  // by the way the BIOS programmed the two controllers.
  if (irq != 0) {
    chip.ComIrqTable[n] = irq;
    if (vector == 0) {
      chip.ComVectorTable[n] =
          static_cast<std::uint8_t>(irq < 8 ? irq + MasterVectors : irq + SlaveVectorOffset);
    }
  }
  if (vector != 0) {
    chip.ComVectorTable[n] = vector;
    if (irq == 0) {
      chip.ComIrqTable[n] = static_cast<std::uint8_t>(
          vector <= MasterVectors + 7 ? vector - MasterVectors : vector - SlaveVectorOffset);
    }
  }
  // A sysop's own addresses for COM3 or COM4 are not overwritten at open.
  if (n == Com3 || n == Com4) chip.Com34AddressMode = 3;
}

}  // namespace comm
