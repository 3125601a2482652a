// The door information file PCEDOOR.DA<n>: the caller and the connection, as
// the host describes them to the door. The door reads the fields below, keeps
// the whole record and writes it back at the end with one field changed, the
// caller's time left; every other byte is the host's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/dos/counted_string.h"

namespace hostfiles {

class DoorInfoRecord {
 public:
  static constexpr std::size_t Size = 1704;
  // The node number follows it: PCEDOOR.DA0 for node 0.
  static constexpr std::string_view FileNameBase = "PCEDOOR.DA";

  struct Offsets {
    static constexpr std::size_t UserName = 0;
    static constexpr std::size_t UserLocation = 31;
    static constexpr std::size_t PhoneNumber = 78;
    static constexpr std::size_t LastCallTime = 94;
    static constexpr std::size_t LastCallDate = 103;
    static constexpr std::size_t MessagesPosted = 1139;
    static constexpr std::size_t MessagesReceived = 1141;
    static constexpr std::size_t SecurityLevel = 1143;
    static constexpr std::size_t LastConference = 1145;
    static constexpr std::size_t CallCount = 1147;
    static constexpr std::size_t UploadCount = 1149;
    static constexpr std::size_t DownloadCount = 1151;
    static constexpr std::size_t Ratio = 1153;
    static constexpr std::size_t RatioType = 1155;
    static constexpr std::size_t ComputerType = 1159;
    static constexpr std::size_t TimePerDay = 1161;
    static constexpr std::size_t DownloadBytesDay = 1165;
    static constexpr std::size_t UploadKilobytes = 1173;
    static constexpr std::size_t DownloadKilobytes = 1177;
    static constexpr std::size_t TopUploadCps = 1260;
    static constexpr std::size_t TopDownloadCps = 1262;
    static constexpr std::size_t ComPort = 1306;
    static constexpr std::size_t BaudRate = 1307;
    static constexpr std::size_t Conference = 1315;
    static constexpr std::size_t NodeNr = 1316;
    static constexpr std::size_t TimeLeft = 1317;
    static constexpr std::size_t AnsiFlag = 1319;
    static constexpr std::size_t LocalFlag = 1383;
    static constexpr std::size_t CommType = 1384;
  };
  struct Rooms {
    static constexpr std::size_t UserName = 30;
    static constexpr std::size_t UserLocation = 46;
    static constexpr std::size_t PhoneNumber = 15;
    static constexpr std::size_t LastCallTime = 8;
    static constexpr std::size_t LastCallDate = 255;
  };

  DoorInfoRecord() = default;

  // Counted strings are returned as stored: the length byte is trusted, but
  // only characters inside the record are taken.
  platform::Text UserName() const;
  platform::Text UserLocation() const;
  platform::Text PhoneNumber() const;
  platform::Text LastCallTime() const;
  platform::Text LastCallDate() const;
  std::uint16_t MessagesPosted() const;
  std::uint16_t MessagesReceived() const;
  std::uint16_t SecurityLevel() const;
  std::uint16_t LastConference() const;
  std::uint16_t CallCount() const;
  std::uint16_t UploadCount() const;
  std::uint16_t DownloadCount() const;
  std::uint16_t Ratio() const;
  std::uint16_t RatioType() const;
  std::uint16_t ComputerType() const;
  std::uint16_t TimePerDay() const;
  std::int32_t DownloadBytesDay() const;
  std::int32_t UploadKilobytes() const;
  std::int32_t DownloadKilobytes() const;
  std::uint16_t TopUploadCps() const;
  std::uint16_t TopDownloadCps() const;
  std::uint8_t ComPort() const;
  std::int32_t BaudRate() const;
  std::uint8_t Conference() const;
  std::uint8_t NodeNr() const;
  std::int16_t TimeLeft() const;
  // Flags: 0 is false, any other value true; the byte is handed on as it is.
  std::uint8_t AnsiFlag() const;
  std::uint8_t LocalFlag() const;
  std::uint8_t CommType() const;

  // The one field the door changes, at the exit.
  void SetTimeLeft(std::int16_t minutes);

  // What a host fills in when it writes the record. Texts are stored as
  // they are (CP437), cut to the field's room.
  void SetUserName(std::string_view text);
  void SetUserLocation(std::string_view text);
  void SetSecurityLevel(std::uint16_t level);
  void SetComPort(std::uint8_t port);
  void SetBaudRate(std::int32_t baud);
  void SetNodeNr(std::uint8_t node);
  void SetAnsiFlag(std::uint8_t flag);
  void SetLocalFlag(std::uint8_t flag);
  void SetCommType(std::uint8_t type);

  std::span<const std::uint8_t, Size> Bytes() const { return bytes_; }
  std::span<std::uint8_t, Size> Data() { return bytes_; }

 private:
  std::array<std::uint8_t, Size> bytes_{};
};

}  // namespace hostfiles
