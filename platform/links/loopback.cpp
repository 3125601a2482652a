#include "platform/links/loopback.h"

namespace platform {

bool LoopbackLink::Transmit(std::uint8_t byte) {
  ++sentCount_;
  // A line that only counts (a sysop's loopback, the benchmark) takes the
  // byte here and now.
  if (!record_ && !onTransmit_) return true;
  return Keep(byte);
}

bool LoopbackLink::Keep(std::uint8_t byte) {
  if (record_) sent_.push_back(byte);
  if (onTransmit_) onTransmit_(byte);
  return true;
}

bool LoopbackLink::Receive(std::uint8_t& byte, std::uint8_t& errors) {
  if (incoming_.empty()) return false;
  byte = incoming_.front().byte;
  errors = incoming_.front().errors;
  incoming_.pop_front();
  return true;
}

void LoopbackLink::SetModemControl(bool dtr, bool rts) {
  dtr_ = dtr;
  rts_ = rts;
  if (onModemControl_) onModemControl_(dtr, rts);
}

void LoopbackLink::SetLineFormat(std::uint32_t divisor, std::uint8_t lcr) {
  divisor_ = divisor;
  lcr_ = lcr;
}

void LoopbackLink::SetBreak(bool on) {
  if (on && !breakOn_) ++breaks_;
  breakOn_ = on;
}

void LoopbackLink::ScriptReceive(std::string_view bytes) {
  for (char c : bytes) incoming_.push_back({static_cast<std::uint8_t>(c), 0});
  Changed();
}

void LoopbackLink::ScriptReceive(std::uint8_t byte, std::uint8_t errors) {
  incoming_.push_back({byte, errors});
  Changed();
}

void LoopbackLink::SetLine(std::uint8_t bit, bool on) {
  const auto before = lines_;
  lines_ = static_cast<std::uint8_t>(on ? (lines_ | bit) : (lines_ & ~bit));
  if (lines_ != before) Changed();
}

}  // namespace platform
