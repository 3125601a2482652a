// The local screen written to a file at the end of a run, for the sysop who
// was not watching: plain text, the attribute bytes, an ANSI redraw, or a web
// page. The format follows the file's extension, in any case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/settings.h"
#include "platform/screen/text_screen.h"

namespace platform {

// The bytes of a dump.
std::string RenderScreenDump(const TextScreen& screen, DumpFormat format);

// Writes the dump that the path's extension names. Returns the reason it
// could not be written (an unknown extension, or the system's error text),
// or an empty text when the file was written.
std::string WriteScreenDump(const TextScreen& screen, const std::string& path);

}  // namespace platform
