// The host-file tool's text input: a description ("Name = value" lines,
// comments, quoted texts with \xNN) the sysop writes and the tool makes a
// record from. The first byte picks the kind of record. A description is
// either refused with at least one error, each on a line of the text, or
// makes a record of the kind's size whose own description makes the same
// bytes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tools/record_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  constexpr tools::RecordKind Kinds[] = {tools::RecordKind::DoorInfo, tools::RecordKind::NodeConfig,
                                         tools::RecordKind::LastCaller,
                                         tools::RecordKind::BoardTotals};
  const tools::RecordKind kind = Kinds[data[0] % 4];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const tools::MadeRecord made = tools::MakeRecord(kind, text);
  if (!made.Ok()) {
    std::size_t lines = 1;
    for (char c : text) lines += c == '\n' ? 1 : 0;
    for (const tools::DescriptionError& error : made.errors) {
      if (error.line < 1 || error.line > lines || error.message.empty()) std::abort();
    }
    if (!made.bytes.empty()) std::abort();
    return 0;
  }
  if (made.bytes.size() != tools::RecordSize(kind)) std::abort();
  const tools::MadeRecord again = tools::MakeRecord(kind, tools::DumpRecord(kind, made.bytes));
  if (!again.Ok() || again.bytes != made.bytes) std::abort();
  return 0;
}
