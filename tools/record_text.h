// The host records as text, for the sysop's tool: every field the door reads,
// by name, one "Name = value" line each, and the way back from such a
// description to the bytes of a record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

enum class RecordKind { DoorInfo, NodeConfig, LastCaller, BoardTotals };

// "door-info", "node-config", "last-caller", "board-totals".
std::string_view KindName(RecordKind kind);
std::optional<RecordKind> KindFromName(std::string_view name);
// The kind the host's file name stands for, whatever its letter case and
// directory: PCEDOOR.DA<n>, EXPRESS.CF<n> (also without a digit, as the
// statistics run reads it), LASTCALL.DAT, BBS.DAT.
std::optional<RecordKind> KindFromFileName(std::string_view path);
std::size_t RecordSize(RecordKind kind);

enum class FieldType { Byte, Word, Integer, Longint, Text };

struct FieldInfo {
  std::string name;
  FieldType type;
  std::size_t offset;
  std::size_t room = 0;  // texts: the characters a description may give
  bool hex = false;      // shown in hexadecimal (port addresses)
};

// The fields the door reads, in record order.
const std::vector<FieldInfo>& Fields(RecordKind kind);

// The description of a record read from a file. The bytes may be fewer than
// one record: the fields that lie wholly inside them are shown, the others
// are listed as missing, in comment lines, so the text can be made again.
std::string DumpRecord(RecordKind kind, std::span<const std::uint8_t> bytes);

// A text as a description shows it: in double quotes, printable ASCII as it
// is, every other byte (and the quote and backslash) as \xNN.
std::string QuoteText(std::string_view text);

struct DescriptionError {
  std::size_t line;
  std::string message;
};

// Builds a record from a description: "Name = value" lines, "#" comments
// and blank lines. Fields not given stay zero. On any error the record is
// not made and every error found is returned, each with its line number.
struct MadeRecord {
  std::vector<std::uint8_t> bytes;
  std::vector<DescriptionError> errors;
  bool Ok() const { return errors.empty(); }
};
MadeRecord MakeRecord(RecordKind kind, std::string_view description);

}  // namespace tools
