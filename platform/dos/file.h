// DOS files as the run time offers them: record files ("file of record",
// record_file.h) and text files (text_file.h), with DOS names, DOS error
// codes left pending (runtime.h) and DOS sharing modes that hold between
// processes (sharing.h); here the codes and the attributes they share.
//
// Every operation follows the pending-error rule: a failure leaves a DOS
// error code pending instead of stopping. While a code is pending, text reads
// and end-of-file tests do nothing (Eof then answers true); opening, record
// reads and writes and closing still act, and a failure replaces the code.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

// DOS error codes and the run time's own file error numbers.
namespace doserr {
constexpr std::uint16_t FileNotFound = 2;
constexpr std::uint16_t PathNotFound = 3;
constexpr std::uint16_t TooManyOpenFiles = 4;
constexpr std::uint16_t AccessDenied = 5;
constexpr std::uint16_t InvalidAccessCode = 12;
constexpr std::uint16_t DiskRead = 100;
constexpr std::uint16_t DiskWrite = 101;
constexpr std::uint16_t FileNotAssigned = 102;
constexpr std::uint16_t FileNotOpen = 103;
constexpr std::uint16_t NotOpenForInput = 104;
constexpr std::uint16_t NotOpenForOutput = 105;
constexpr std::uint16_t InvalidNumericFormat = 106;
}  // namespace doserr

// DOS file attribute bits (INT 21h function 43h).
namespace attr {
constexpr std::uint8_t ReadOnly = 0x01;
constexpr std::uint8_t Hidden = 0x02;
constexpr std::uint8_t System = 0x04;
constexpr std::uint8_t VolumeLabel = 0x08;
constexpr std::uint8_t Directory = 0x10;
constexpr std::uint8_t Archive = 0x20;
}  // namespace attr

// INT 21h function 43h subfunction 0: the attributes of a name, or the DOS
// error code (2, 3) in error when it cannot be found. Does not touch the
// pending I/O error.
std::uint8_t GetFileAttributes(std::string_view dosName, std::uint16_t& error);

}  // namespace platform
