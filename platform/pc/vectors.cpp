#include "platform/pc/vectors.h"

namespace platform {

const VectorTable::Code* VectorTable::Lookup(FarPointer pointer) const {
  for (const auto& r : registry_) {
    if (r.pointer == pointer) return r.code.get();
  }
  return nullptr;
}

void VectorTable::Set(std::uint8_t number, FarPointer pointer) {
  vectors_[number].pointer = pointer;
  vectors_[number].code = Lookup(pointer);
  plainCode_[number] = vectors_[number].code != nullptr ? vectors_[number].code->code : nullptr;
}

void VectorTable::PointersChanged(FarPointer pointer, const Code* code) {
  for (std::size_t i = 0; i < vectors_.size(); ++i) {
    if (vectors_[i].pointer == pointer) {
      vectors_[i].code = code;
      plainCode_[i] = code->code;
    }
  }
}

FarPointer VectorTable::RegisterHandler(std::string_view name, InterruptHandler handler) {
  Code code;
  code.handler = std::move(handler);
  return Register(name, std::move(code));
}

FarPointer VectorTable::RegisterEntryPoint(std::string_view name, InterruptCode code) {
  Code c;
  c.code = code;
  return Register(name, std::move(c));
}

FarPointer VectorTable::Register(std::string_view name, Code code) {
  for (auto& r : registry_) {
    if (r.name == name) {
      *r.code = std::move(code);
      PointersChanged(r.pointer, r.code.get());
      return r.pointer;
    }
  }
  // The program's own code lives in one segment; every entry point gets
  // 16 bytes of it.
  Registered r;
  r.name = std::string(name);
  r.pointer = FarPointer{nextCodeOffset_, 0x1000};
  nextCodeOffset_ = static_cast<std::uint16_t>(nextCodeOffset_ + 0x10);
  r.code = std::make_unique<Code>(std::move(code));
  registry_.push_back(std::move(r));
  const FarPointer p = registry_.back().pointer;
  // A vector that pointed at this address before it was registered now
  // reaches the code.
  PointersChanged(p, registry_.back().code.get());
  return p;
}

const VectorTable::Registered& VectorTable::Place(std::string_view name, FarPointer at,
                                                  InterruptHandler handler) {
  Registered r;
  r.name = std::string(name);
  r.pointer = at;
  r.code = std::make_unique<Code>();
  r.code->handler = std::move(handler);
  registry_.push_back(std::move(r));
  return registry_.back();
}

FarPointer VectorTable::RegisterBios(std::string_view name, std::uint16_t offset,
                                     InterruptHandler handler) {
  return Place(name, FarPointer{offset, 0xF000}, std::move(handler)).pointer;
}

void VectorTable::SetBiosDefault(std::uint8_t number, FarPointer pointer) {
  biosVectors_[number] = pointer;
  Set(number, pointer);
}

FarPointer VectorTable::InstallAdapterBios(std::uint8_t number, FarPointer at,
                                           std::string_view name, InterruptHandler handler) {
  const Registered& installed = Place(name, at, std::move(handler));
  PointersChanged(installed.pointer, installed.code.get());
  SetBiosDefault(number, installed.pointer);
  return installed.pointer;
}

std::string VectorTable::HandlerName(FarPointer pointer) const {
  for (const auto& r : registry_) {
    if (r.pointer == pointer) return r.name;
  }
  return {};
}

void VectorTable::Run(std::uint8_t number, Registers& regs) const {
  if (const Code* c = vectors_[number].code) c->Run(regs);
}

}  // namespace platform
