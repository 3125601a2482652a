#include "console/date_text.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "console/text_utils.h"
#include "platform/dos/runtime.h"

namespace console {

namespace {

// Indexed by DOS's day of the week, 0 being Sunday.
constexpr std::array<std::string_view, 7> DayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                      "Thursday", "Friday", "Saturday"};
// Month 1 is at index 0.
constexpr std::array<std::string_view, 12> MonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

// The clock keeps to its ranges; a fixed test moment need not, and a value
// outside a table names nothing rather than reading past it.
std::string_view DayName(std::uint16_t dayOfWeek) {
  return dayOfWeek < DayNames.size() ? DayNames[dayOfWeek] : std::string_view{};
}
std::string_view MonthName(std::uint16_t month) {
  return month >= 1 && month <= MonthNames.size() ? MonthNames[month - 1u] : std::string_view{};
}

char UpperStyle(char style) {
  return style >= 'a' && style <= 'z' ? static_cast<char>(style - 32) : style;
}

platform::Text Decimal(std::uint16_t value) {
  return NumberText(value, 0);
}

// Two digits with a leading "0" below 10; larger numbers keep all theirs.
platform::Text TwoDigits(std::uint16_t value) {
  platform::Text text = Decimal(value);
  if (value < 10) {
    text.Insert("0", 0);
  }
  return text;
}

}  // namespace

platform::Text TimeText(char style) {
  const platform::DosTime now = platform::GetTime();
  platform::Text rest(":");
  rest.Append(TwoDigits(now.minute));
  rest.Append(':');
  rest.Append(TwoDigits(now.second));

  platform::Text text;
  if (UpperStyle(style) != 'U') {
    text = Decimal(now.hour);
    text.Append(rest);
  } else if (now.hour >= 13) {
    const auto hour = static_cast<std::uint16_t>(now.hour - 12);
    // The afternoon hour always takes two characters, the morning hour not.
    if (hour < 10) {
      text.Append(' ');
    }
    text.Append(Decimal(hour));
    text.Append(rest);
    text.Append(" p.m.");
  } else if (now.hour == 12) {
    text = "12";
    text.Append(rest);
    text.Append(" p.m.");
  } else {
    // Midnight stays hour 0: "0:00:00 a.m.".
    text = Decimal(now.hour);
    text.Append(rest);
    text.Append(" a.m.");
  }
  return text;
}

platform::Text DateText(char style) {
  const platform::DosDate today = platform::GetDate();
  const char upper = UpperStyle(style);
  platform::Text text;
  if (upper == 'L') {
    text.Append(DayName(today.dayOfWeek));
    text.Append(' ');
    text.Append(MonthName(today.month));
    text.Append(' ');
    text.Append(Decimal(today.day));
    text.Append(", ");
    text.Append(Decimal(today.year));
    return text;
  }
  if (upper == 'M') {
    text.Append(DayName(today.dayOfWeek).substr(0, 3));
    text.Append(' ');
    text.Append(Decimal(today.year));
    text.Append('-');
    text.Append(TwoDigits(today.month));
    text.Append('-');
    text.Append(TwoDigits(today.day));
    return text;
  }
  // The short styles keep the year's last digits by dropping its first two
  // characters: 1994 becomes 94 and 2000 becomes 00.
  platform::Text year = Decimal(today.year);
  year.Delete(0, 2);
  if (upper == 'U') {
    text.Append(TwoDigits(today.month));
    text.Append('/');
    text.Append(TwoDigits(today.day));
    text.Append('/');
    text.Append(year);
  } else {
    text.Append(year);
    text.Append('-');
    text.Append(TwoDigits(today.month));
    text.Append('-');
    text.Append(TwoDigits(today.day));
  }
  return text;
}

}  // namespace console
