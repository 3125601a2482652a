// The current date and time of the DOS clock as text, in the kit's few fixed
// styles. Style letters are compared without regard to case; any other
// character selects the function's default style.
#pragma once

#include "platform/dos/counted_string.h"

namespace console {

// "U": the 12-hour clock with " a.m." or " p.m." (hours 13 to 23 padded to two
// characters with a space); anything else: the 24-hour clock, H:MM:SS.
platform::Text TimeText(char style);

// "L": 'Saturday January 8, 1994'; "M": 'Sat 1994-01-08'; "U": '01/08/94';
// anything else: '94-01-08'.
platform::Text DateText(char style);

}  // namespace console
