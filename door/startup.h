// The kit's entry point: the exit handler goes in first, then the command
// line in two passes around the host's door files, then the choice between
// local mode and the caller's port.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/dos/counted_string.h"
#include "platform/dos/record_file.h"

namespace door {

struct StartUpState {
  // The command-line parameter being examined, by both passes and the node
  // switch.
  platform::Text ParameterText;
  // The kit's two file variables, closed between the start-up's reads.
  platform::RecordFile DoorInfoFile;
  platform::RecordFile NodeConfigFile;
  // The files that were read, as the write-back must find them again.
  platform::FileWitness DoorInfoRead;
  platform::FileWitness NodeConfigRead;
};
StartUpState& StartUp();
// Back to the initial state (part of the kit's module start-up).
void ResetStartUp();

void DoorStartUp();
void ProcessCommandLine();
void ParseNodeSwitch();
[[noreturn]] void ShowHelp();
[[noreturn]] void CommandLineError(std::uint8_t code, const platform::Text& text);
platform::Text GetEnvironment(std::string_view name);
void ReadDoorInfoFile();
void ReadNodeConfigFile();
bool OpenDoorInfoFile();
bool OpenNodeConfigFile();

}  // namespace door
