#include "hostfiles/conference.h"

#include "hostfiles/records.h"

namespace hostfiles {

platform::Text ConferenceRecord::ConferenceName() const {
  return ReadCounted<255>(bytes_, Offsets::ConferenceName);
}
platform::Text ConferenceRecord::ConferencePath() const {
  return ReadCounted<255>(bytes_, Offsets::ConferencePath);
}
std::uint8_t ConferenceRecord::MessageBaseFlag() const {
  return ReadByte(bytes_, Offsets::MessageBaseFlag);
}

}  // namespace hostfiles
