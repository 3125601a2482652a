#include "tools/record_text.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <map>

#include "hostfiles/board_totals.h"
#include "hostfiles/description.h"
#include "hostfiles/door_info.h"
#include "hostfiles/last_caller.h"
#include "hostfiles/node_config.h"
#include "hostfiles/records.h"

namespace tools {

using hostfiles::BoardTotalsRecord;
using hostfiles::ConstBytes;
using hostfiles::DoorInfoRecord;
using hostfiles::LastCallerRecord;
using hostfiles::NodeConfigRecord;
using hostfiles::ReadByte;
using hostfiles::ReadCounted;
using hostfiles::ReadInteger;
using hostfiles::ReadLongint;
using hostfiles::ReadWord;
using hostfiles::WriteCounted;
using hostfiles::WriteLittleEndian;

namespace {

std::vector<FieldInfo> DoorInfoFields() {
  using O = DoorInfoRecord::Offsets;
  using R = DoorInfoRecord::Rooms;
  using T = FieldType;
  return {
      {"UserName", T::Text, O::UserName, R::UserName},
      {"UserLocation", T::Text, O::UserLocation, R::UserLocation},
      {"PhoneNumber", T::Text, O::PhoneNumber, R::PhoneNumber},
      {"LastCallTime", T::Text, O::LastCallTime, R::LastCallTime},
      {"LastCallDate", T::Text, O::LastCallDate, R::LastCallDate},
      {"MessagesPosted", T::Word, O::MessagesPosted},
      {"MessagesReceived", T::Word, O::MessagesReceived},
      {"SecurityLevel", T::Word, O::SecurityLevel},
      {"LastConference", T::Word, O::LastConference},
      {"CallCount", T::Word, O::CallCount},
      {"UploadCount", T::Word, O::UploadCount},
      {"DownloadCount", T::Word, O::DownloadCount},
      {"Ratio", T::Word, O::Ratio},
      {"RatioType", T::Word, O::RatioType},
      {"ComputerType", T::Word, O::ComputerType},
      {"TimePerDay", T::Word, O::TimePerDay},
      {"DownloadBytesDay", T::Longint, O::DownloadBytesDay},
      {"UploadKilobytes", T::Longint, O::UploadKilobytes},
      {"DownloadKilobytes", T::Longint, O::DownloadKilobytes},
      {"TopUploadCps", T::Word, O::TopUploadCps},
      {"TopDownloadCps", T::Word, O::TopDownloadCps},
      {"ComPort", T::Byte, O::ComPort},
      {"BaudRate", T::Longint, O::BaudRate},
      {"Conference", T::Byte, O::Conference},
      {"NodeNr", T::Byte, O::NodeNr},
      {"TimeLeft", T::Integer, O::TimeLeft},
      {"AnsiFlag", T::Byte, O::AnsiFlag},
      {"LocalFlag", T::Byte, O::LocalFlag},
      {"CommType", T::Byte, O::CommType},
  };
}

std::vector<FieldInfo> NodeConfigFields() {
  using O = NodeConfigRecord::Offsets;
  using R = NodeConfigRecord::Rooms;
  using T = FieldType;
  std::vector<FieldInfo> fields{
      {"BoardName", T::Text, O::BoardName, R::BoardName},
      {"SysopName", T::Text, O::SysopName, R::SysopName},
  };
  for (std::size_t k = 0; k < NodeConfigRecord::ComputerTypeCount; ++k) {
    fields.push_back({"ComputerTypeNames[" + std::to_string(k) + "]", T::Text,
                      O::ComputerTypeNames + O::ComputerTypeEntrySize * k, R::ComputerTypeName});
  }
  fields.insert(fields.end(), {
                                  {"ColourString1", T::Text, O::ColourString1, R::ColourString},
                                  {"ColourString2", T::Text, O::ColourString2, R::ColourString},
                                  {"ColourString3", T::Text, O::ColourString3, R::ColourString},
                                  {"ColourString4", T::Text, O::ColourString4, R::ColourString},
                                  {"ComIrq", T::Byte, O::ComIrq},
                                  {"ComBaseAddress", T::Word, O::ComBaseAddress, 0, true},
                                  {"BbsLocation", T::Text, O::BbsLocation, R::BbsLocation},
                              });
  return fields;
}

std::vector<FieldInfo> BoardTotalsFields() {
  using O = BoardTotalsRecord::Offsets;
  using R = BoardTotalsRecord::Rooms;
  using T = FieldType;
  return {
      {"TotalCalls", T::Longint, O::TotalCalls},
      {"CallsToday", T::Word, O::CallsToday},
      {"CountA", T::Word, O::CountA},
      {"CountB", T::Word, O::CountB},
      {"TotalA", T::Longint, O::TotalA},
      {"TotalB", T::Longint, O::TotalB},
      {"NumberA", T::Integer, O::NumberA},
      {"NumberB", T::Integer, O::NumberB},
      {"TextA", T::Text, O::TextA, R::TextA},
      {"TextB", T::Text, O::TextB, R::TextB},
  };
}

std::size_t NumberWidth(FieldType type) {
  switch (type) {
    case FieldType::Byte:
      return 1;
    case FieldType::Word:
    case FieldType::Integer:
      return 2;
    case FieldType::Longint:
      return 4;
    case FieldType::Text:
      break;
  }
  return 0;
}

struct Range {
  std::int64_t low;
  std::int64_t high;
};

Range NumberRange(FieldType type) {
  switch (type) {
    case FieldType::Byte:
      return {0, 255};
    case FieldType::Word:
      return {0, 65535};
    case FieldType::Integer:
      return {-32768, 32767};
    default:
      return {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()};
  }
}

std::int64_t ReadNumber(ConstBytes record, const FieldInfo& field) {
  switch (field.type) {
    case FieldType::Byte:
      return ReadByte(record, field.offset);
    case FieldType::Word:
      return ReadWord(record, field.offset);
    case FieldType::Integer:
      return ReadInteger(record, field.offset);
    default:
      return ReadLongint(record, field.offset);
  }
}

std::string TypeName(FieldType type) {
  switch (type) {
    case FieldType::Byte:
      return "a byte";
    case FieldType::Word:
      return "a word";
    case FieldType::Integer:
      return "an integer";
    case FieldType::Longint:
      return "a longint";
    case FieldType::Text:
      break;
  }
  return "a text";
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

}  // namespace

std::string_view KindName(RecordKind kind) {
  switch (kind) {
    case RecordKind::DoorInfo:
      return "door-info";
    case RecordKind::NodeConfig:
      return "node-config";
    case RecordKind::LastCaller:
      return "last-caller";
    case RecordKind::BoardTotals:
      break;
  }
  return "board-totals";
}

std::optional<RecordKind> KindFromName(std::string_view name) {
  for (RecordKind kind : {RecordKind::DoorInfo, RecordKind::NodeConfig, RecordKind::LastCaller,
                          RecordKind::BoardTotals}) {
    if (KindName(kind) == name) {
      return kind;
    }
  }
  return std::nullopt;
}

std::optional<RecordKind> KindFromFileName(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\:");
  const std::string base = Upper(slash == std::string_view::npos ? path : path.substr(slash + 1));
  if (base.starts_with(DoorInfoRecord::FileNameBase)) {
    return RecordKind::DoorInfo;
  }
  if (base.starts_with(NodeConfigRecord::FileNameBase)) {
    return RecordKind::NodeConfig;
  }
  if (base == LastCallerRecord::FileName) {
    return RecordKind::LastCaller;
  }
  if (base == BoardTotalsRecord::FileName) {
    return RecordKind::BoardTotals;
  }
  return std::nullopt;
}

std::size_t RecordSize(RecordKind kind) {
  switch (kind) {
    case RecordKind::DoorInfo:
      return DoorInfoRecord::Size;
    case RecordKind::NodeConfig:
      return NodeConfigRecord::Size;
    case RecordKind::LastCaller:
      return LastCallerRecord::Size;
    case RecordKind::BoardTotals:
      break;
  }
  return BoardTotalsRecord::Size;
}

const std::vector<FieldInfo>& Fields(RecordKind kind) {
  static const std::vector<FieldInfo> doorInfo = DoorInfoFields();
  static const std::vector<FieldInfo> nodeConfig = NodeConfigFields();
  static const std::vector<FieldInfo> lastCaller;
  static const std::vector<FieldInfo> boardTotals = BoardTotalsFields();
  switch (kind) {
    case RecordKind::DoorInfo:
      return doorInfo;
    case RecordKind::NodeConfig:
      return nodeConfig;
    case RecordKind::LastCaller:
      return lastCaller;
    case RecordKind::BoardTotals:
      break;
  }
  return boardTotals;
}

std::string QuoteText(std::string_view text) {
  return hostfiles::QuoteDescriptionText(text);
}

std::string DumpRecord(RecordKind kind, std::span<const std::uint8_t> bytes) {
  const std::size_t size = RecordSize(kind);
  const ConstBytes record = bytes.first(std::min(bytes.size(), size));
  std::string out =
      "# " + std::string(KindName(kind)) + " record, " + std::to_string(size) + " bytes\n";
  if (Fields(kind).empty()) {
    out += "# no byte of this record is read by the door\n";
  }
  for (const FieldInfo& field : Fields(kind)) {
    std::string value;
    std::size_t end = 0;  // one past the last byte the field needs
    std::string note;
    if (field.type == FieldType::Text) {
      if (field.offset < record.size()) {
        const std::size_t claimed = record[field.offset];
        // The door trusts the length byte up to the end of the whole record.
        end = field.offset + 1 + std::min(claimed, size - field.offset - 1);
        const platform::Text text = ReadCounted<255>(record, field.offset);
        value = QuoteText(text.View());
        if (claimed > field.room) {
          note = "# " + field.name + ": the length byte says " + std::to_string(claimed) +
                 ", more than the room of " + std::to_string(field.room) + "\n";
        }
      } else {
        end = field.offset + 1;
      }
    } else {
      end = field.offset + NumberWidth(field.type);
      const std::int64_t number = ReadNumber(record, field);
      if (field.hex) {
        static constexpr char digits[] = "0123456789ABCDEF";
        value = "0x";
        for (int shift = 12; shift >= 0; shift -= 4) {
          value.push_back(digits[(number >> shift) & 15]);
        }
      } else {
        value = std::to_string(number);
      }
    }
    if (end > record.size()) {
      out += "# " + field.name + ": not in the file (needs bytes " + std::to_string(field.offset) +
             " to " + std::to_string(end - 1) + ")\n";
      continue;
    }
    out += note;
    out += field.name + " = " + value + "\n";
  }
  return out;
}

MadeRecord MakeRecord(RecordKind kind, std::string_view description) {
  MadeRecord made;
  std::vector<std::uint8_t> record(RecordSize(kind), 0);
  std::map<std::string, std::size_t, std::less<>> seen;  // field name -> line it was given on
  for (const hostfiles::DescriptionEntry& entry : hostfiles::DescriptionEntries(description)) {
    const auto fail = [&](std::string message) {
      made.errors.push_back({entry.line, std::move(message)});
    };
    if (!entry.hasEquals) {
      fail("expected Name = value");
      continue;
    }
    const std::string_view name = entry.name;
    const std::string_view value = entry.value;
    const auto& fields = Fields(kind);
    const auto field = std::find_if(fields.begin(), fields.end(),
                                    [&](const FieldInfo& f) { return f.name == name; });
    if (field == fields.end()) {
      fail("unknown field '" + std::string(name) + "' for a " + std::string(KindName(kind)) +
           " record");
      continue;
    }
    if (const auto first = seen.find(name); first != seen.end()) {
      fail(field->name + " is given twice (first on line " + std::to_string(first->second) + ")");
      continue;
    }
    seen.emplace(field->name, entry.line);
    if (field->type == FieldType::Text) {
      std::string text;
      if (const auto error = hostfiles::ParseDescriptionText(value, text)) {
        fail(field->name + ": " + *error);
      } else if (text.size() > field->room) {
        fail(field->name + ": the text has " + std::to_string(text.size()) +
             " characters, the field has room for " + std::to_string(field->room));
      } else {
        WriteCounted(record, field->offset, field->room, text);
      }
      continue;
    }
    std::int64_t number = 0;
    if (const auto error = hostfiles::ParseDescriptionNumber(value, number)) {
      fail(field->name + ": " + *error);
      continue;
    }
    const Range range = NumberRange(field->type);
    if (number < range.low || number > range.high) {
      fail(field->name + ": " + std::to_string(number) + " is out of range for " +
           TypeName(field->type) + " (" + std::to_string(range.low) + " to " +
           std::to_string(range.high) + ")");
      continue;
    }
    WriteLittleEndian(record, field->offset, NumberWidth(field->type),
                      static_cast<std::uint32_t>(number));
  }
  if (made.errors.empty()) {
    made.bytes = std::move(record);
  }
  return made;
}

}  // namespace tools
