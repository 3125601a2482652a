#include "door/conference_lookup.h"

#include "door/host_file.h"
#include "platform/dos/record_file.h"

namespace door {

namespace {
ConferenceState state;

// Conference numbers go up to 200; the file holds one record per conference.
constexpr std::uint8_t HighestConference = 200;
// The host may hold the file for a moment while it writes it; DOS refuses the
// open then, and another try right away usually gets through.
}  // namespace

ConferenceState& ConferenceData() {
  return state;
}

void StartConferenceLookup() {
  state = ConferenceState{};
}

void ConferenceLookup(std::uint8_t n) {
  if (n > HighestConference) {
    return;
  }
  const platform::Text name = BbsFileName(hostfiles::ConferenceRecord::FileName);

  platform::RecordFile file;
  const bool opened = OpenHostFile(file, name.View(), hostfiles::ConferenceRecord::Size, true);
  // A missing or locked file is no error here: the conference simply has no
  // message base, and the buffer keeps the last record read.
  if (!opened) {
    state.MessageBasePath = "NODIR";
    return;
  }

  // Conferences 0 and 1 share the first record.
  if (n > 1) {
    file.Seek(n - 1u);
    platform::CheckIO(conference_address::Seek);
  }
  file.Read(state.ConferenceBuffer.Data());
  platform::CheckIO(conference_address::Read);
  file.Close();
  platform::CheckIO(conference_address::Close);

  const platform::Text path = state.ConferenceBuffer.ConferencePath();
  if (!path.Empty() && state.ConferenceBuffer.MessageBaseFlag() != 0) {
    platform::Text messageBase = path;
    messageBase.Append("MSGBASE\\");
    state.MessageBasePath = messageBase;
  } else {
    state.MessageBasePath = "NODIR";
  }
}

}  // namespace door
