// What the record tests share: bytes laid into a record as the host stores
// them, and the rows of a field table.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/dos/counted_string.h"

namespace hostfiles::fixture {

template <class Record>
void Put(Record& record, std::size_t offset, const std::vector<std::uint8_t>& bytes) {
  std::copy(bytes.begin(), bytes.end(),
            record.Data().begin() + static_cast<std::ptrdiff_t>(offset));
}

// A number field: the bytes stored at its offset and the value read back.
template <class Record>
struct NumberCase {
  const char* field;
  std::size_t offset;
  std::vector<std::uint8_t> stored;
  std::function<std::int64_t(const Record&)> read;
  std::int64_t expected;
};

// A text field: the bytes stored at its offset and the text read back.
template <class Record>
struct TextCase {
  const char* field;
  std::size_t offset;
  std::vector<std::uint8_t> stored;
  std::function<platform::Text(const Record&)> read;
  std::string expected;
};

}  // namespace hostfiles::fixture
