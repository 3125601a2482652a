#include "hostfiles/board_totals.h"

#include "hostfiles/records.h"

namespace hostfiles {

std::int32_t BoardTotalsRecord::TotalCalls() const {
  return ReadLongint(bytes_, Offsets::TotalCalls);
}
std::uint16_t BoardTotalsRecord::CallsToday() const {
  return ReadWord(bytes_, Offsets::CallsToday);
}
std::uint16_t BoardTotalsRecord::CountA() const {
  return ReadWord(bytes_, Offsets::CountA);
}
std::uint16_t BoardTotalsRecord::CountB() const {
  return ReadWord(bytes_, Offsets::CountB);
}
std::int32_t BoardTotalsRecord::TotalA() const {
  return ReadLongint(bytes_, Offsets::TotalA);
}
std::int32_t BoardTotalsRecord::TotalB() const {
  return ReadLongint(bytes_, Offsets::TotalB);
}
std::int16_t BoardTotalsRecord::NumberA() const {
  return ReadInteger(bytes_, Offsets::NumberA);
}
std::int16_t BoardTotalsRecord::NumberB() const {
  return ReadInteger(bytes_, Offsets::NumberB);
}
platform::Text BoardTotalsRecord::TextA() const {
  return ReadCounted<255>(bytes_, Offsets::TextA);
}
platform::Text BoardTotalsRecord::TextB() const {
  return ReadCounted<255>(bytes_, Offsets::TextB);
}

void BoardTotalsRecord::SetTotalCalls(std::int32_t value) {
  WriteLongint(bytes_, Offsets::TotalCalls, value);
}
void BoardTotalsRecord::SetCallsToday(std::uint16_t value) {
  WriteWord(bytes_, Offsets::CallsToday, value);
}
void BoardTotalsRecord::SetCountA(std::uint16_t value) {
  WriteWord(bytes_, Offsets::CountA, value);
}
void BoardTotalsRecord::SetCountB(std::uint16_t value) {
  WriteWord(bytes_, Offsets::CountB, value);
}
void BoardTotalsRecord::SetTotalA(std::int32_t value) {
  WriteLongint(bytes_, Offsets::TotalA, value);
}
void BoardTotalsRecord::SetTotalB(std::int32_t value) {
  WriteLongint(bytes_, Offsets::TotalB, value);
}
void BoardTotalsRecord::SetNumberA(std::int16_t value) {
  WriteInteger(bytes_, Offsets::NumberA, value);
}
void BoardTotalsRecord::SetNumberB(std::int16_t value) {
  WriteInteger(bytes_, Offsets::NumberB, value);
}
void BoardTotalsRecord::SetTextA(std::string_view text) {
  WriteCounted(bytes_, Offsets::TextA, Rooms::TextA, text);
}
void BoardTotalsRecord::SetTextB(std::string_view text) {
  WriteCounted(bytes_, Offsets::TextB, Rooms::TextB, text);
}

}  // namespace hostfiles
