// The 256 interrupt vectors as the CPU sees them (32-bit far pointers in the
// table at 0000:0000), and the registry that gives C++ code a far address of
// its own, so that a vector can point at it and a program can save and put
// back what it found there, as on the PC.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct FarPointer {
  std::uint16_t offset = 0;
  std::uint16_t segment = 0;
  constexpr std::uint32_t Packed() const { return std::uint32_t{segment} << 16 | offset; }
  friend constexpr bool operator==(FarPointer a, FarPointer b) {
    return a.offset == b.offset && a.segment == b.segment;
  }
};

// The registers a software interrupt takes and gives back.
struct Registers {
  std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, ds = 0, es = 0;
  bool carry = false;
  bool zero = false;  // ZF: INT 16h function 01h clears it when a key waits
};

// The C++ code behind an interrupt vector. A hardware interrupt passes
// registers that the handler may use freely.
using InterruptHandler = std::function<void(Registers&)>;
// Code that needs nothing but the registers: an entry point of its own,
// called straight through the vector (what an IRQ handler that runs for
// every character wants).
using InterruptCode = void (*)(Registers&);

class VectorTable {
 public:
  VectorTable() = default;
  VectorTable(const VectorTable&) = delete;
  VectorTable& operator=(const VectorTable&) = delete;

  FarPointer Get(std::uint8_t number) const { return vectors_[number].pointer; }
  void Set(std::uint8_t number, FarPointer pointer);
  // Gives a handler a far address of its own (the same name keeps its
  // address and gets the new code).
  FarPointer RegisterHandler(std::string_view name, InterruptHandler handler);
  // The same for code that is a plain function (no state but the
  // registers); it is called without going through a std::function.
  FarPointer RegisterEntryPoint(std::string_view name, InterruptCode code);
  // The name behind an address, or "" when nothing is registered there.
  std::string HandlerName(FarPointer pointer) const;

  // ---- what the ROMs put there at power-on ----
  // Code of the system BIOS at its own address in F000h.
  FarPointer RegisterBios(std::string_view name, std::uint16_t offset, InterruptHandler handler);
  // Makes pointer the vector's BIOS default and points the vector at it.
  void SetBiosDefault(std::uint8_t number, FarPointer pointer);
  FarPointer BiosDefault(std::uint8_t number) const { return biosVectors_[number]; }
  // An adapter's own BIOS in its option ROM (the video BIOS at C000h), which
  // hooks its vector at power-on before anything else runs: from then on it
  // is that vector's BIOS default.
  FarPointer InstallAdapterBios(std::uint8_t number, FarPointer at, std::string_view name,
                                InterruptHandler handler);

  // INT n: runs whatever the vector points at (nothing when that is not
  // registered code, as if it pointed at an IRET).
  void Run(std::uint8_t number, Registers& regs) const;
  // The same for a hardware interrupt, whose registers (scratch) are the
  // handler's to use: plain code is one load and a call.
  void RunHardware(std::uint8_t number, Registers& scratch) const {
    if (const InterruptCode plain = plainCode_[number]) {
      plain(scratch);
    } else if (const Code* c = vectors_[number].code) {
      Registers regs;
      c->handler(regs);
    }
  }

 private:
  // What a registered address runs: plain code, or else the handler.
  struct Code {
    InterruptCode code = nullptr;
    InterruptHandler handler;
    void Run(Registers& regs) const {
      if (code != nullptr) {
        code(regs);
      } else {
        handler(regs);
      }
    }
  };
  struct Vector {
    FarPointer pointer;
    const Code* code = nullptr;
  };
  struct Registered {
    std::string name;
    FarPointer pointer;
    std::unique_ptr<Code> code;
  };
  FarPointer Register(std::string_view name, Code code);
  // Registers code at an address chosen by its ROM.
  const Registered& Place(std::string_view name, FarPointer at, InterruptHandler handler);
  void PointersChanged(FarPointer pointer, const Code* code);
  const Code* Lookup(FarPointer pointer) const;

  std::array<Vector, 256> vectors_{};
  // Vector number -> the plain code it reaches (null: a handler, or nothing
  // registered), kept with every change of a vector or of registered code,
  // so that taking an interrupt is one load and a call.
  std::array<InterruptCode, 256> plainCode_{};
  std::array<FarPointer, 256> biosVectors_{};
  std::vector<Registered> registry_;
  std::uint16_t nextCodeOffset_ = 0x0100;
};

}  // namespace platform
