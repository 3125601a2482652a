// The host's records as a host may leave them, any bytes and any length:
// the door information record, the node configuration, the caller log, the
// board totals (the sysop's tool reads and makes all four) and a conference
// record. The first byte picks the record. Every description the tool shows
// of a record must make the record again (the fields it knows, byte for
// byte), or be refused only for a text longer than its field; every text a record holds is read
// from inside the record only; and the door's macros show the door information and node
// configuration fields through the whole output pipeline without waiting and with the cursor on the
// screen.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "console/ansi_emulator.h"
#include "door/flags.h"
#include "door/kit.h"
#include "door/output.h"
#include "fuzz/local_door.h"
#include "hostfiles/conference.h"
#include "platform/dos/runtime.h"
#include "platform/screen/text_screen.h"
#include "tools/record_text.h"

namespace {

// Every macro whose value comes from the two records in memory (the ones
// that read BBS.DAT or CONFER.CFG are the start-up target's).
constexpr const char* MacroLines[] = {
    "@USERNAME@|@LOCATION@|@BOARDNAME@|@SYSOP@|@BBSLOCATION@|@PHONENR@",
    "@SECLEVELS@ @LASTTIME@ @LASTDATE@ @LASTCONF@ @MPOSTED@ @MRECIVED@ @UPS@ @DOWNS@",
    "@RATIO@ @RATIOTYPE@ @COMPUTERTYPE@ @TIMEDAY@ @TOPUPCPS@ @TOPDOWNCPS@ @DOWNBDAY@",
    "@UPK@ @DOWNK@ @CALLS@ @TIMELEFT@ @NODENR@ @BAUD@ @CLREOL@|@CLS@",
};

// A text whose length byte claims more than its field's room: the door
// reads past the field (up to the record's end), the tool's description
// shows what the door reads and says so, and making a record from that
// description is refused for that field, as any text too long is.
bool Overlong(const tools::FieldInfo& field, std::span<const std::uint8_t> bytes) {
  return field.type == tools::FieldType::Text && field.offset < bytes.size() &&
         bytes[field.offset] > field.room;
}

void CheckRoundTrip(tools::RecordKind kind, std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> whole(bytes.begin(), bytes.end());
  whole.resize(tools::RecordSize(kind));
  for (const std::span<const std::uint8_t> record : {bytes, std::span<const std::uint8_t>(whole)}) {
    // A short record: the fields inside are shown, the rest listed as
    // missing, and the description still makes a record.
    const tools::MadeRecord made = tools::MakeRecord(kind, tools::DumpRecord(kind, record));
    for (const tools::DescriptionError& error : made.errors) {
      const auto& fields = tools::Fields(kind);
      const bool named = std::any_of(fields.begin(), fields.end(), [&](const auto& field) {
        return Overlong(field, record) &&
               error.message.rfind(field.name + ": the text has", 0) == 0;
      });
      if (!named) std::abort();
    }
    if (made.Ok() && made.bytes.size() != tools::RecordSize(kind)) std::abort();
  }
  // A whole record whose texts fit their fields: its description makes a
  // record with the same fields, byte for byte, whose description is the
  // same text.
  for (const tools::FieldInfo& field : tools::Fields(kind)) {
    if (Overlong(field, whole)) whole[field.offset] = static_cast<std::uint8_t>(field.room);
  }
  const std::string text = tools::DumpRecord(kind, whole);
  const tools::MadeRecord made = tools::MakeRecord(kind, text);
  if (!made.Ok() || tools::DumpRecord(kind, made.bytes) != text) std::abort();
  for (const tools::FieldInfo& field : tools::Fields(kind)) {
    const std::size_t width = field.type == tools::FieldType::Byte      ? 1
                              : field.type == tools::FieldType::Longint ? 4
                              : field.type == tools::FieldType::Text    ? 1 + whole[field.offset]
                                                                        : 2;
    if (!std::equal(whole.begin() + static_cast<std::ptrdiff_t>(field.offset),
                    whole.begin() + static_cast<std::ptrdiff_t>(field.offset + width),
                    made.bytes.begin() + static_cast<std::ptrdiff_t>(field.offset))) {
      std::abort();
    }
  }
}

void ShowMacros(std::size_t kind, std::span<const std::uint8_t> bytes) {
  RunLocalDoorForFuzzing([&] {
    const std::span<std::uint8_t> record =
        kind == 0 ? std::span<std::uint8_t>(door::KitDoorInfo().Data())
                  : std::span<std::uint8_t>(door::KitNodeConfig().Data());
    std::copy_n(bytes.begin(), std::min(bytes.size(), record.size()), record.begin());
    for (const char* line : MacroLines) door::SendLine(platform::Text(line));
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t kind = data[0] % 5;
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  if (kind < 4) {
    constexpr tools::RecordKind Kinds[] = {
        tools::RecordKind::DoorInfo, tools::RecordKind::NodeConfig, tools::RecordKind::LastCaller,
        tools::RecordKind::BoardTotals};
    CheckRoundTrip(Kinds[kind], bytes);
    if (kind < 2) ShowMacros(kind, bytes);
    return 0;
  }
  hostfiles::ConferenceRecord conference;
  std::copy_n(bytes.begin(), std::min(bytes.size(), conference.Data().size()),
              conference.Data().begin());
  using Offsets = hostfiles::ConferenceRecord::Offsets;
  const std::size_t recordSize = hostfiles::ConferenceRecord::Size;
  if (conference.ConferenceName().Length() > recordSize - Offsets::ConferenceName - 1 ||
      conference.ConferencePath().Length() > recordSize - Offsets::ConferencePath - 1) {
    std::abort();
  }
  return 0;
}
