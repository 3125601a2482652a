// Hjson, the "JSON for humans" that ENiGMA½'s configuration is written in
// (hjson.github.io): JSON whose keys need no quotes, whose strings may be
// quoteless (to the end of the line) or in ''' blocks, with #, // and /* */
// comments, and with commas and the root braces left out at will. Read
// here only far enough to find a value by its keys; every string comes out
// unescaped, every number, true, false and null as it is written.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

struct HjsonValue {
  enum class Kind { Object, Array, Scalar };
  Kind kind = Kind::Scalar;
  std::string key;                // its key in the object that holds it
  std::string text;               // a scalar's text
  std::vector<HjsonValue> items;  // an object's members or an array's items

  // The member with key (the last one when a key is given twice, as a
  // JavaScript object keeps it); nothing when this is no object or has none.
  const HjsonValue* Member(std::string_view name) const;
};

struct HjsonRead {
  std::optional<HjsonValue> value;
  int line = 0;  // where the text went wrong
  std::string problem;
};

HjsonRead ParseHjson(std::string_view text);

}  // namespace host
