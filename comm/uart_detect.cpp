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

bool VectorAllowed(std::uint8_t v) {
  return (v >= 0x08 && v <= 0x0F) || (v >= 0x70 && v <= 0x77);
}

}  // namespace

UartChipState& UartChip() {
  return chip;
}
void ResetUartChipTables() {
  chip = UartChipState{};
}

std::uint8_t EffectiveIrq(std::uint8_t irq) {
  return irq == 2 ? 9 : irq;
}
std::uint8_t EffectiveVector(std::uint8_t vector) {
  return vector == 0x0A ? 0x71 : vector;
}

bool UartPresent(std::uint16_t base) {
  // Bits that read 0 on every 8250-family chip; a floating bus reads FFh.
  return (In(base, Ier) & 0xF0) == 0 && (In(base, Iir) & 0x30) == 0 && (In(base, Mcr) & 0xE0) == 0;
}

bool UartIerTest(std::uint16_t base) {
  const std::uint8_t saved = In(base, Ier);
  Out(base, Ier, 0x00);
  const std::uint8_t back = In(base, Ier);
  Out(base, Ier, saved);
  return back == 0;
}

std::uint8_t DetectUartType(std::uint16_t base, bool fullTest) {
  if (fullTest && !(UartPresent(base) && UartIerTest(base))) return uart_type::None;
  const std::uint8_t savedScratch = In(base, Scr);
  Out(base, Scr, 0xF0);
  if (In(base, Scr) != 0xF0) return uart_type::Uart8250;
  Out(base, Scr, savedScratch);
  const std::uint8_t before = In(base, Iir);
  Out(base, Fcr, fcr::Trigger14 | fcr::Enable);
  const std::uint8_t after = In(base, Iir);
  if ((before & iir::FifoOn16550A) != iir::FifoOn16550A) {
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

void SaveUartState(std::uint16_t base, std::uint8_t vector, SavedStateBytes& state) {
  state[1] = In(base, Ier);
  state[2] = In(base, Mcr);
  state[3] = In(base, Lcr);
  {
    platform::InterruptsOff off;
    Out(base, Lcr, static_cast<std::uint8_t>(state[3] | lcr::Dlab));
    state[4] = In(base, Dll);
    state[5] = In(base, Dlm);
    Out(base, Lcr, state[3]);
  }
  if (DetectUartType(base, false) == uart_type::Uart16550A) state[6] = In(base, Iir);
  const platform::FarPointer v = platform::GetIntVec(vector);
  state[8] = static_cast<std::uint8_t>(v.offset & 0xFF);
  state[9] = static_cast<std::uint8_t>(v.offset >> 8);
  state[10] = static_cast<std::uint8_t>(v.segment & 0xFF);
  state[11] = static_cast<std::uint8_t>(v.segment >> 8);
}

void RestoreUartState(std::uint16_t base, std::uint8_t vector, const SavedStateBytes& state) {
  Out(base, Ier, state[1]);
  Out(base, Mcr, state[2]);
  {
    platform::InterruptsOff off;
    Out(base, Lcr, static_cast<std::uint8_t>(state[3] | lcr::Dlab));
    Out(base, Dll, state[4]);
    Out(base, Dlm, state[5]);
    Out(base, Lcr, state[3]);
  }
  if (DetectUartType(base, false) == uart_type::Uart16550A) {
    if ((state[6] & iir::FifoOn16550A) == iir::FifoOn16550A) {
      SetUartFifo(base, true, 8);
    } else {
      SetUartFifo(base, false, 0);
    }
  }
  platform::SetIntVec(vector,
                      platform::FarPointer{static_cast<std::uint16_t>(state[9] << 8 | state[8]),
                                           static_cast<std::uint16_t>(state[11] << 8 | state[10])});
}

bool IsPs2Machine() {
  if (platform::PeekByte(0xF000, 0xFFFE) > 0xFC) return false;
  platform::Registers r;
  r.ax = 0xC000;
  platform::Intr(0x15, r);
  if ((r.es == 0 && r.bx == 0) || r.carry) return false;
  const std::uint8_t model = platform::PeekByte(r.es, static_cast<std::uint16_t>(r.bx + 2));
  const std::uint8_t submodel = platform::PeekByte(r.es, static_cast<std::uint16_t>(r.bx + 3));
  if (submodel & 0x80) return false;
  if (model < 0xFC) return true;
  return model == 0xFC && submodel > 3;
}

void ApplyCom34AddressMode(std::uint8_t portNumber) {
  if (portNumber != 2 && portNumber != 3) return;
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
    chip.ComBaseTable[2] = 0x3220;
    chip.ComBaseTable[3] = 0x3228;
    chip.ComIrqTable[2] = chip.ComIrqTable[3] = 3;
    chip.ComVectorTable[2] = chip.ComVectorTable[3] = 0x0B;
  } else {
    chip.ComBaseTable[2] = 0x03E8;
    chip.ComBaseTable[3] = 0x02E8;
    chip.ComIrqTable[2] = 4;
    chip.ComIrqTable[3] = 3;
    chip.ComVectorTable[2] = 0x0C;
    chip.ComVectorTable[3] = 0x0B;
  }
}

void SetPortResources(std::uint8_t n, std::uint16_t base, std::uint8_t irq, std::uint8_t vector) {
  AsyncError() = 0;
  // Nothing outside the eight ports, the sixteen IRQs and the sixteen IRQ
  // vectors goes into the tables.
  if (n > 7 || irq > 15 || (vector != 0 && !VectorAllowed(vector))) {
    AsyncError() = async_error::BadArgument;
    return;
  }
  irq = EffectiveIrq(irq);
  vector = EffectiveVector(vector);
  if (base != 0) chip.ComBaseTable[n] = base;
  if (irq != 0) {
    chip.ComIrqTable[n] = irq;
    if (vector == 0) {
      chip.ComVectorTable[n] = static_cast<std::uint8_t>(irq < 8 ? irq + 8 : irq + 0x68);
    }
  }
  if (vector != 0) {
    chip.ComVectorTable[n] = vector;
    if (irq == 0) {
      chip.ComIrqTable[n] = static_cast<std::uint8_t>(vector <= 0x0F ? vector - 8 : vector - 0x68);
    }
  }
  if (n == 2 || n == 3) chip.Com34AddressMode = 3;
}

}  // namespace comm
