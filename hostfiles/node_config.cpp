#include "hostfiles/node_config.h"

#include "hostfiles/records.h"

namespace hostfiles {

platform::Text NodeConfigRecord::BoardName() const {
  return ReadCounted<255>(bytes_, Offsets::BoardName);
}
platform::Text NodeConfigRecord::SysopName() const {
  return ReadCounted<255>(bytes_, Offsets::SysopName);
}
platform::Text NodeConfigRecord::ComputerTypeNames(std::size_t k) const {
  // The record does not say how many names the host fills; an index past the
  // table would land in the colour strings or beyond, so it names nothing.
  if (k >= ComputerTypeCount) {
    return {};
  }
  return ReadCounted<255>(bytes_, Offsets::ComputerTypeNames + Offsets::ComputerTypeEntrySize * k);
}
platform::Text NodeConfigRecord::ColourString1() const {
  return ReadCounted<255>(bytes_, Offsets::ColourString1);
}
platform::Text NodeConfigRecord::ColourString2() const {
  return ReadCounted<255>(bytes_, Offsets::ColourString2);
}
platform::Text NodeConfigRecord::ColourString3() const {
  return ReadCounted<255>(bytes_, Offsets::ColourString3);
}
platform::Text NodeConfigRecord::ColourString4() const {
  return ReadCounted<255>(bytes_, Offsets::ColourString4);
}
std::uint8_t NodeConfigRecord::ComIrq() const {
  return ReadByte(bytes_, Offsets::ComIrq);
}
std::uint16_t NodeConfigRecord::ComBaseAddress() const {
  return ReadWord(bytes_, Offsets::ComBaseAddress);
}
platform::Text NodeConfigRecord::BbsLocation() const {
  return ReadCounted<255>(bytes_, Offsets::BbsLocation);
}

void NodeConfigRecord::SetColourString1(std::string_view text) {
  WriteCounted(bytes_, Offsets::ColourString1, Rooms::ColourString, text);
}
void NodeConfigRecord::SetColourString2(std::string_view text) {
  WriteCounted(bytes_, Offsets::ColourString2, Rooms::ColourString, text);
}
void NodeConfigRecord::SetColourString3(std::string_view text) {
  WriteCounted(bytes_, Offsets::ColourString3, Rooms::ColourString, text);
}
void NodeConfigRecord::SetColourString4(std::string_view text) {
  WriteCounted(bytes_, Offsets::ColourString4, Rooms::ColourString, text);
}
void NodeConfigRecord::SetBoardName(std::string_view text) {
  WriteCounted(bytes_, Offsets::BoardName, Rooms::BoardName, text);
}
void NodeConfigRecord::SetSysopName(std::string_view text) {
  WriteCounted(bytes_, Offsets::SysopName, Rooms::SysopName, text);
}
void NodeConfigRecord::SetBbsLocation(std::string_view text) {
  WriteCounted(bytes_, Offsets::BbsLocation, Rooms::BbsLocation, text);
}

}  // namespace hostfiles
