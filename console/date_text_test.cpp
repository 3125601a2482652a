#include "console/date_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/dos/runtime.h"

namespace console {
namespace {

class DateTextTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::ClearFixedClock(); }

  static void At(std::uint16_t hour, std::uint16_t minute, std::uint16_t second) {
    platform::FixedMoment moment;
    moment.time = {hour, minute, second, 99};
    platform::SetFixedClock(moment);
  }
  static void On(std::uint16_t year, std::uint16_t month, std::uint16_t day,
                 std::uint16_t dayOfWeek) {
    platform::FixedMoment moment;
    moment.date = {year, month, day, dayOfWeek};
    platform::SetFixedClock(moment);
  }
};

TEST_F(DateTextTest, TimeInBothClocks) {
  const struct {
    std::uint16_t hour, minute, second;
    const char* twelve;  // style "U"
    const char* other;   // every other style
  } cases[] = {
      {0, 5, 9, "0:05:09 a.m.", "0:05:09"},      {0, 0, 0, "0:00:00 a.m.", "0:00:00"},
      {9, 30, 0, "9:30:00 a.m.", "9:30:00"},     {9, 5, 7, "9:05:07 a.m.", "9:05:07"},
      {11, 59, 59, "11:59:59 a.m.", "11:59:59"}, {12, 0, 0, "12:00:00 p.m.", "12:00:00"},
      {12, 30, 1, "12:30:01 p.m.", "12:30:01"},  {13, 7, 2, " 1:07:02 p.m.", "13:07:02"},
      {21, 0, 10, " 9:00:10 p.m.", "21:00:10"},  {22, 15, 45, "10:15:45 p.m.", "22:15:45"},
      {23, 59, 59, "11:59:59 p.m.", "23:59:59"},
  };
  for (const auto& c : cases) {
    At(c.hour, c.minute, c.second);
    EXPECT_EQ(TimeText('U').Str(), c.twelve) << c.other;
    EXPECT_EQ(TimeText('u').Str(), c.twelve) << c.other;
    for (const char style : {'E', 'e', 'L', 'M', ' ', '\0', '\xff'}) {
      EXPECT_EQ(TimeText(style).Str(), c.other) << "style " << static_cast<int>(style);
    }
  }
}

TEST_F(DateTextTest, DateInEveryStyle) {
  const struct {
    std::uint16_t year, month, day, dayOfWeek;
    const char* longForm;  // "L"
    const char* middle;    // "M"
    const char* us;        // "U"
    const char* other;     // every other style
  } cases[] = {
      {1994, 1, 8, 6, "Saturday January 8, 1994", "Sat 1994-01-08", "01/08/94", "94-01-08"},
      {2000, 2, 29, 2, "Tuesday February 29, 2000", "Tue 2000-02-29", "02/29/00", "00-02-29"},
      {1999, 12, 31, 5, "Friday December 31, 1999", "Fri 1999-12-31", "12/31/99", "99-12-31"},
      {2024, 9, 18, 3, "Wednesday September 18, 2024", "Wed 2024-09-18", "09/18/24", "24-09-18"},
      {1980, 10, 5, 0, "Sunday October 5, 1980", "Sun 1980-10-05", "10/05/80", "80-10-05"},
      {2007, 5, 14, 1, "Monday May 14, 2007", "Mon 2007-05-14", "05/14/07", "07-05-14"},
      {2011, 11, 3, 4, "Thursday November 3, 2011", "Thu 2011-11-03", "11/03/11", "11-11-03"},
  };
  for (const auto& c : cases) {
    On(c.year, c.month, c.day, c.dayOfWeek);
    EXPECT_EQ(DateText('L').Str(), c.longForm);
    EXPECT_EQ(DateText('l').Str(), c.longForm);
    EXPECT_EQ(DateText('M').Str(), c.middle);
    EXPECT_EQ(DateText('m').Str(), c.middle);
    EXPECT_EQ(DateText('U').Str(), c.us);
    EXPECT_EQ(DateText('u').Str(), c.us);
    for (const char style : {'E', 'S', ' ', '\0', '\xff'}) {
      EXPECT_EQ(DateText(style).Str(), c.other) << "style " << static_cast<int>(style);
    }
  }
}

TEST_F(DateTextTest, EveryMonthAndDayHasItsName) {
  const char* months[] = {"January", "February", "March",     "April",   "May",      "June",
                          "July",    "August",   "September", "October", "November", "December"};
  const char* days[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                        "Thursday", "Friday", "Saturday"};
  for (std::uint16_t m = 1; m <= 12; ++m) {
    const std::uint16_t dow = m % 7;
    On(1995, m, 1, dow);
    EXPECT_EQ(DateText('L').Str(), std::string(days[dow]) + " " + months[m - 1] + " 1, 1995");
    EXPECT_EQ(DateText('M').Str().substr(0, 4), std::string(days[dow]).substr(0, 3) + " ");
  }
}

// The clock never answers outside its ranges, but a value outside the name
// tables must not be read past them.
TEST_F(DateTextTest, ValuesOutsideTheTablesNameNothing) {
  On(1994, 13, 8, 7);
  EXPECT_EQ(DateText('L').Str(), "  8, 1994");
  EXPECT_EQ(DateText('M').Str(), " 1994-13-08");
  On(1994, 0, 8, 0);
  EXPECT_EQ(DateText('L').Str(), "Sunday  8, 1994");
}

TEST_F(DateTextTest, EachCallReadsTheClockAfresh) {
  At(10, 0, 0);
  EXPECT_EQ(TimeText('E').Str(), "10:00:00");
  At(10, 0, 1);
  EXPECT_EQ(TimeText('E').Str(), "10:00:01");
}

}  // namespace
}  // namespace console
