#include "hostfiles/door_info.h"

#include "hostfiles/records.h"

namespace hostfiles {

platform::Text DoorInfoRecord::UserName() const {
  return ReadCounted<255>(bytes_, Offsets::UserName);
}
platform::Text DoorInfoRecord::UserLocation() const {
  return ReadCounted<255>(bytes_, Offsets::UserLocation);
}
platform::Text DoorInfoRecord::PhoneNumber() const {
  return ReadCounted<255>(bytes_, Offsets::PhoneNumber);
}
platform::Text DoorInfoRecord::LastCallTime() const {
  return ReadCounted<255>(bytes_, Offsets::LastCallTime);
}
platform::Text DoorInfoRecord::LastCallDate() const {
  return ReadCounted<255>(bytes_, Offsets::LastCallDate);
}
std::uint16_t DoorInfoRecord::MessagesPosted() const {
  return ReadWord(bytes_, Offsets::MessagesPosted);
}
std::uint16_t DoorInfoRecord::MessagesReceived() const {
  return ReadWord(bytes_, Offsets::MessagesReceived);
}
std::uint16_t DoorInfoRecord::SecurityLevel() const {
  return ReadWord(bytes_, Offsets::SecurityLevel);
}
std::uint16_t DoorInfoRecord::LastConference() const {
  return ReadWord(bytes_, Offsets::LastConference);
}
std::uint16_t DoorInfoRecord::CallCount() const {
  return ReadWord(bytes_, Offsets::CallCount);
}
std::uint16_t DoorInfoRecord::UploadCount() const {
  return ReadWord(bytes_, Offsets::UploadCount);
}
std::uint16_t DoorInfoRecord::DownloadCount() const {
  return ReadWord(bytes_, Offsets::DownloadCount);
}
std::uint16_t DoorInfoRecord::Ratio() const {
  return ReadWord(bytes_, Offsets::Ratio);
}
std::uint16_t DoorInfoRecord::RatioType() const {
  return ReadWord(bytes_, Offsets::RatioType);
}
std::uint16_t DoorInfoRecord::ComputerType() const {
  return ReadWord(bytes_, Offsets::ComputerType);
}
std::uint16_t DoorInfoRecord::TimePerDay() const {
  return ReadWord(bytes_, Offsets::TimePerDay);
}
std::int32_t DoorInfoRecord::DownloadBytesDay() const {
  return ReadLongint(bytes_, Offsets::DownloadBytesDay);
}
std::int32_t DoorInfoRecord::UploadKilobytes() const {
  return ReadLongint(bytes_, Offsets::UploadKilobytes);
}
std::int32_t DoorInfoRecord::DownloadKilobytes() const {
  return ReadLongint(bytes_, Offsets::DownloadKilobytes);
}
std::uint16_t DoorInfoRecord::TopUploadCps() const {
  return ReadWord(bytes_, Offsets::TopUploadCps);
}
std::uint16_t DoorInfoRecord::TopDownloadCps() const {
  return ReadWord(bytes_, Offsets::TopDownloadCps);
}
std::uint8_t DoorInfoRecord::ComPort() const {
  return ReadByte(bytes_, Offsets::ComPort);
}
std::int32_t DoorInfoRecord::BaudRate() const {
  return ReadLongint(bytes_, Offsets::BaudRate);
}
std::uint8_t DoorInfoRecord::Conference() const {
  return ReadByte(bytes_, Offsets::Conference);
}
std::uint8_t DoorInfoRecord::NodeNr() const {
  return ReadByte(bytes_, Offsets::NodeNr);
}
std::int16_t DoorInfoRecord::TimeLeft() const {
  return ReadInteger(bytes_, Offsets::TimeLeft);
}
std::uint8_t DoorInfoRecord::AnsiFlag() const {
  return ReadByte(bytes_, Offsets::AnsiFlag);
}
std::uint8_t DoorInfoRecord::LocalFlag() const {
  return ReadByte(bytes_, Offsets::LocalFlag);
}
std::uint8_t DoorInfoRecord::CommType() const {
  return ReadByte(bytes_, Offsets::CommType);
}

void DoorInfoRecord::SetTimeLeft(std::int16_t minutes) {
  WriteInteger(bytes_, Offsets::TimeLeft, minutes);
}

void DoorInfoRecord::SetUserName(std::string_view text) {
  WriteCounted(bytes_, Offsets::UserName, Rooms::UserName, text);
}
void DoorInfoRecord::SetUserLocation(std::string_view text) {
  WriteCounted(bytes_, Offsets::UserLocation, Rooms::UserLocation, text);
}
void DoorInfoRecord::SetSecurityLevel(std::uint16_t level) {
  WriteWord(bytes_, Offsets::SecurityLevel, level);
}
void DoorInfoRecord::SetComPort(std::uint8_t port) {
  WriteByte(bytes_, Offsets::ComPort, port);
}
void DoorInfoRecord::SetBaudRate(std::int32_t baud) {
  WriteLongint(bytes_, Offsets::BaudRate, baud);
}
void DoorInfoRecord::SetNodeNr(std::uint8_t node) {
  WriteByte(bytes_, Offsets::NodeNr, node);
}
void DoorInfoRecord::SetAnsiFlag(std::uint8_t flag) {
  WriteByte(bytes_, Offsets::AnsiFlag, flag);
}
void DoorInfoRecord::SetLocalFlag(std::uint8_t flag) {
  WriteByte(bytes_, Offsets::LocalFlag, flag);
}
void DoorInfoRecord::SetCommType(std::uint8_t type) {
  WriteByte(bytes_, Offsets::CommType, type);
}

}  // namespace hostfiles
