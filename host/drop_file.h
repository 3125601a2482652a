// The drop files today's hosts hand a door, read into what the door's own
// record needs: who the caller is, how long they may stay, how they are
// connected. The host writes them; to us they are outside input, so every
// number is checked, every line counted, and a fault names the file, the
// line and what was expected there.
//
//   DOOR32.SYS    11 lines: comm type (0 local, 1 serial, 2 telnet), the
//                 comm or socket handle, baud, BBS name, user record,
//                 real name, handle, security level, minutes left,
//                 emulation (0 ASCII, 1 ANSI, 2 AVATAR, 3 RIP, 4 MAX), node
//   DOOR.SYS      31 or 52 lines: COMn: (COM0: local), baud, ..., node (4),
//                 full name (10), location (11), security (15), minutes
//                 left (19), graphics GR/NG (20)
//   DORINFOn.DEF  13 lines: ..., COMn (4, COM0 local), "BAUD,N,8,1" (5),
//                 first and last name (7, 8), location (9), graphics (10),
//                 security (11), minutes left (12)
//   CHAIN.TXT     31 lines: ..., handle (2), real name (3), security (11),
//                 ANSI (14), seconds left (16), baud or KB for local (21),
//                 COM port (22)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace host {

enum class DropFormat { Door32Sys, DoorSys, DorInfo, ChainTxt };

// The format's usual name, as the log and --check show it.
std::string_view FormatName(DropFormat format);

// How the host says the caller is connected.
enum class Connection {
  Local,   // nobody on a line: the sysop at the console
  Serial,  // a serial port (DOOR32.SYS comm type 1)
  Socket,  // a telnet or raw socket, by its descriptor (DOOR32.SYS comm type 2)
  Line,    // a remote caller on a line the format does not name
};

struct DropFile {
  DropFormat format = DropFormat::Door32Sys;
  std::string userName;  // as the host wrote it (its own encoding)
  std::string location;
  std::int64_t minutesLeft = 0;
  std::uint16_t securityLevel = 0;
  bool ansi = false;
  Connection connection = Connection::Local;
  std::int64_t handle = -1;  // Socket: the descriptor; -1 when the host gave none
  std::int64_t baud = 0;
  std::optional<std::int64_t> node;  // the host's node number, where the format has one
};

struct DropFault {
  std::string file;
  int line = 0;  // 0: the file as a whole
  std::string problem;
};

// The message for a sysop: "FILE line N: PROBLEM".
std::string FaultText(const DropFault& fault);

// The format a file name stands for, in any letter case (DORINFO1.DEF to
// DORINFO9.DEF, DORINFO0.DEF and DORINFOA.DEF to DORINFOZ.DEF); nothing for
// any other name. Only the last part of a path counts.
std::optional<DropFormat> FormatFromName(std::string_view path);

// Reads a drop file's text: the format from its name, or from its content
// when the name is none of the formats' (a first line COMn: is DOOR.SYS, a
// first line 0, 1 or 2 is DOOR32.SYS). Lines end with CR LF, LF or CR; a
// Ctrl-Z ends the text. path names the file in a fault.
struct DropRead {
  std::optional<DropFile> file;
  std::optional<DropFault> fault;
};
DropRead ParseDropFile(std::string_view path, std::string_view text);

// Reads path (a regular file of at most 64 KiB, opened without waiting on a
// FIFO or taking a terminal) and parses it.
DropRead ReadDropFile(const std::string& path);

// A host's text in CP437 for the door's record: UTF-8 text is decoded and
// each character mapped to its CP437 code; text that is not UTF-8 is taken
// as CP437 already (the DOS hosts' own). Control characters and what CP437
// has no code for become '?'.
std::string ToCp437(std::string_view text);

}  // namespace host
