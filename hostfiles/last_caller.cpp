#include "hostfiles/last_caller.h"

namespace hostfiles {

static_assert(sizeof(LastCallerRecord) == LastCallerRecord::Size,
              "the record is its bytes and nothing else");

}  // namespace hostfiles
