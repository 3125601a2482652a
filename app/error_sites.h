// Every place a run-time error can be reported from, with the pseudo code
// address that its "Runtime error N at SSSS:OOOO." and the door's report
// give, and what it was doing. The sysop's guide's table of addresses is
// checked against this one, so a sysop's lookup never names the wrong
// operation.
#pragma once

#include <array>

#include "door/conference_lookup.h"
#include "door/exit_handler.h"
#include "door/macros.h"
#include "platform/dos/heap.h"
#include "platform/dos/runtime.h"

namespace app {

// The statistics run's own error tests, one per call site.
namespace site {
constexpr platform::CodeAddress SettingsDirectoryRead{0x0001, 0x0041};
constexpr platform::CodeAddress SettingsColourRead{0x0001, 0x0067};
constexpr platform::CodeAddress SettingsThirdRead{0x0001, 0x008D};
constexpr platform::CodeAddress SettingsClose{0x0001, 0x00A3};
constexpr platform::CodeAddress NodeConfigRead{0x0001, 0x00E2};
constexpr platform::CodeAddress NodeConfigClose{0x0001, 0x00F5};
constexpr platform::CodeAddress LastCallerRead{0x0001, 0x0134};
constexpr platform::CodeAddress LastCallerClose{0x0001, 0x0147};
constexpr platform::CodeAddress BoardTotalsRead{0x0001, 0x0186};
constexpr platform::CodeAddress BoardTotalsClose{0x0001, 0x0199};
}  // namespace site

struct ErrorSite {
  platform::CodeAddress at;
  const char* what;
};

inline constexpr std::array ErrorSites = {
    ErrorSite{site::SettingsDirectoryRead, "reading line 1 of kelvarin.cfg"},
    ErrorSite{site::SettingsColourRead, "reading the figure colour from kelvarin.cfg"},
    ErrorSite{site::SettingsThirdRead, "reading the third number from kelvarin.cfg"},
    ErrorSite{site::SettingsClose, "closing kelvarin.cfg"},
    ErrorSite{site::NodeConfigRead, "reading Express.CF<n>"},
    ErrorSite{site::NodeConfigClose, "closing Express.CF<n>"},
    ErrorSite{site::LastCallerRead, "reading LASTCALL.DAT"},
    ErrorSite{site::LastCallerClose, "closing LASTCALL.DAT"},
    ErrorSite{site::BoardTotalsRead, "reading bbs.dat"},
    ErrorSite{site::BoardTotalsClose, "closing bbs.dat"},
    ErrorSite{door::conference_address::Seek, "moving to the conference's record in CONFER.CFG"},
    ErrorSite{door::conference_address::Read, "reading the conference's record in CONFER.CFG"},
    ErrorSite{door::conference_address::Close, "closing CONFER.CFG"},
    ErrorSite{door::macro_address::BoardTotalsRead, "reading the host's BBS.DAT"},
    ErrorSite{door::macro_address::BoardTotalsClose, "closing the host's BBS.DAT"},
    ErrorSite{door::exit_address::DoorInfoWrite, "writing the drop file back"},
    ErrorSite{door::exit_address::DoorInfoClose, "closing the drop file"},
    ErrorSite{door::exit_address::NodeConfigWrite, "writing the node configuration back"},
    ErrorSite{door::exit_address::NodeConfigClose, "closing the node configuration"},
    ErrorSite{platform::HeapOverflowSite, "memory ran out outside the serial layer"},
};

}  // namespace app
