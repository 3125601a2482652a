// The PC the door runs on, built from the settings: the local screen and its
// mirror, the drives, the machine, which chip sits at which COM port on
// which line, and the FOSSIL service. The one place that puts the wings
// together; the settings themselves are read by platform/base/settings.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/settings.h"
#include "platform/links/line_filter.h"
#include "platform/links/stream.h"
#include "platform/pc/fossil_service.h"
#include "platform/pc/machine.h"
#include "platform/pc/uart16550.h"
#include "platform/screen/keyboard.h"
#include "platform/screen/setup.h"

namespace platform {

// Reads every setting from source. A bad one is reported on stderr and
// ends the program with exit code 1 (through SettingError).
Settings TakeSettings(const SettingSource& source);

// Attaches every COM port the settings ask for; a link that cannot be set up
// (a port in use, a device missing) ends the program through SettingError.
// All links are set up before a listening one waits for its caller. Returns
// how many were attached.
// The chips attached are added to chips when it is given. A line whose
// caller gets the vt terminal profile (term=vt, or a choice made for
// term=auto once the line is open) has its filter made by vt, which the
// program's start hands down from the console; a term=vt line without it
// is refused.
// Before the chips are wired, each line's caller terminal is asked what it
// is (see caller_terminal.h); the lines of the callers are added to lines
// when it is given.
int AttachComPorts(Machine& machine, const Settings& settings,
                   std::vector<Uart16550*>* chips = nullptr, const VtFilterMaker& vt = {},
                   std::vector<StreamLink*>* lines = nullptr);

// Whether a port's caller line is the open file or the terminal that fd
// reaches: stdio's standard input or output, an inherited descriptor of the
// same file, a serial device that is the same terminal.
bool LineReaches(const ComPortSetting& port, int fd);
// Whether two descriptors reach one open file or one terminal device.
bool SameOpenFile(int a, int b);

// Whether the settings put the caller's line on standard input and output:
// kind `stdio`, a descriptor that is standard output's own open file, or the
// terminal device standard output is. The local screen then keeps off
// stdout.
bool CallerLineOnStdout(const Settings& settings);

// The settings a run passes over because another one wins, each as a
// warning for the log and --check: KELVARIN_HOST_DIR and KELVARIN_HOST_LINE
// without a drop file, KELVARIN_SCREEN=mirror while the caller's line is
// standard output. (The bridge and the program's options tell theirs.)
std::vector<std::string> OverriddenSettings(const SettingSource& source, const Settings& settings,
                                            const ScreenStartOptions& screen);

// Loads the FOSSIL service onto the machine for the ports the settings list,
// at their chips' addresses and IRQs. Null when none is asked for: INT 14h
// then stays the BIOS's IRET.
FossilService* LoadFossilService(Machine& machine, const Settings& settings);

// Puts the BIOS keyboard service on the machine, INT 16h: function 01h
// clears ZF and gives the key in AL when one waits on keyboard, function
// 00h takes it (AL 0 and ZF set when none waits: the door never blocks
// here). Without a keyboard the vector stays the BIOS's IRET.
void InstallKeyboardBios(Machine& machine, LocalKeyboard& keyboard);

// Puts the local screen's video BIOS on the machine: INT 10h function 01h
// (set cursor type, CH start and CL end line), which the door calls at its
// end, reaches the text screen.
void InstallVideoBios(Machine& machine);

// The program's start on this platform: reads and checks every setting,
// starts the run's log line where the settings send it (a bad setting ends
// the program before anything else changes, and is told there), maps the
// drives,
// starts the screen, and builds the machine on the real clock with its COM
// ports and FOSSIL service, and makes it current. Called again (a program
// run in-process once more), it builds everything afresh. beforeLines, when
// given, runs once the settings are good, the log is started and the drives
// are mapped, before the screen and any line: the place for work above the
// platform that may still end the program with its account written (a
// host's drop file), or map a drive of its own for the run. vt makes
// the vt terminal profile's filters (see AttachComPorts).
Machine& StartBoard(const ScreenStartOptions& screen,
                    const SettingSource& source = EnvironmentSettings(),
                    const std::function<void(const Settings&)>& beforeLines = {},
                    const VtFilterMaker& vt = {});

}  // namespace platform
