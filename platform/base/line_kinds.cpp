#include "platform/base/line_kinds.h"

namespace platform {

std::string LineKindTerm(LineKind kind) {
  const LineKindInfo& row = LineKindOf(kind);
  std::string term(row.name);
  const std::string_view form = LineArgumentOf(row.argument).form;
  if (!form.empty()) {
    term += ':';
    term += form;
  }
  return term;
}

std::optional<LineKind> LineKindNamed(std::string_view name) {
  for (const LineKindInfo& row : LineKinds) {
    if (row.name == name) return row.kind;
  }
  return std::nullopt;
}

std::string LineKindNames() {
  std::string names;
  for (const LineKindInfo& row : LineKinds) {
    if (!names.empty()) names += ", ";
    names += row.name;
  }
  return names;
}

std::string LineOptionTerm(const LineOptionInfo& option) {
  std::string term(option.name);
  if (option.form != OptionForm::Flag) {
    term += '=';
    term += option.value;
  }
  return term;
}

const LineOptionInfo* LineOptionNamed(std::string_view name) {
  for (const LineOptionInfo& row : LineOptions) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

std::string LineOptionNames(LineKind kind) {
  std::string names;
  for (const LineOptionInfo& row : LineOptions) {
    if (!row.kinds.Has(kind)) continue;
    if (!names.empty()) names += ", ";
    names += row.name;
    if (row.form != OptionForm::Flag) names += '=';
  }
  return names;
}

}  // namespace platform
