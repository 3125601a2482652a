#include "platform/links/telnet.h"

namespace platform {

namespace {

void Put(std::string& out, std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  out.push_back(static_cast<char>(a));
  out.push_back(static_cast<char>(b));
  out.push_back(static_cast<char>(c));
}

bool WeDo(std::uint8_t option) {
  return option == telnet::Echo || option == telnet::SuppressGoAhead || option == telnet::Binary;
}

bool TheyMay(std::uint8_t option) {
  // The caller's echo stays off: the door echoes what it wants seen.
  return option == telnet::SuppressGoAhead || option == telnet::Binary;
}

}  // namespace

void TelnetProtocol::Start(std::string& out) {
  using namespace telnet;
  for (std::uint8_t option : {Echo, SuppressGoAhead, Binary}) {
    ours_[option] = Asked;
    Put(out, Iac, Will, option);
    if (TheyMay(option)) {
      theirs_[option] = Asked;
      Put(out, Iac, Do, option);
    }
  }
}

void TelnetProtocol::Encode(std::uint8_t byte, std::string& out) {
  out.push_back(static_cast<char>(byte));
  if (byte == telnet::Iac) out.push_back(static_cast<char>(byte));
}

void TelnetProtocol::Decode(const std::uint8_t* in, std::size_t n, std::string& data,
                            std::string& replies) {
  using namespace telnet;
  for (std::size_t i = 0; i < n && !fault_; ++i) {
    const std::uint8_t b = in[i];
    switch (reading_) {
      case Reading::AfterCr:
        // A terminal sends Enter as CR NUL (or CR LF); the NUL is padding.
        reading_ = Reading::Data;
        if (b == 0) break;
        [[fallthrough]];
      case Reading::Data:
        if (b == Iac) {
          reading_ = Reading::Command;
        } else {
          data.push_back(static_cast<char>(b));
          if (b == '\r') reading_ = Reading::AfterCr;
        }
        break;
      case Reading::Command:
        if (b == Iac) {
          data.push_back(static_cast<char>(b));
          reading_ = Reading::Data;
        } else if (b >= Will && b <= Dont) {
          verb_ = b;
          reading_ = Reading::Option;
        } else if (b == Sb) {
          reading_ = Reading::Sub;
          subLength_ = 0;
        } else {
          reading_ = Reading::Data;  // NOP, data mark, break, go ahead, ...: nothing to do
        }
        break;
      case Reading::Option:
        Negotiate(verb_, b, replies);
        reading_ = Reading::Data;
        break;
      case Reading::Sub:
        // Subnegotiations answer options we never agreed to: skipped whole.
        if (++subLength_ > MaxSubnegotiation) fault_ = true;
        if (b == Iac) reading_ = Reading::SubIac;
        break;
      case Reading::SubIac:
        if (++subLength_ > MaxSubnegotiation) fault_ = true;
        reading_ = b == Se ? Reading::Data : Reading::Sub;
        break;
    }
  }
}

void TelnetProtocol::Negotiate(std::uint8_t verb, std::uint8_t option, std::string& replies) {
  using namespace telnet;
  const bool oursSide = verb == Do || verb == Dont;
  std::uint8_t& last = oursSide ? lastAskedOurs_[option] : lastAskedTheirs_[option];
  std::uint8_t& answers = oursSide ? answersOurs_[option] : answersTheirs_[option];
  // The same request again, with nothing asked in between, has had its
  // answer: answering it anew is what lets two ends reflect each other's
  // commands for ever.
  if (verb == last || answers >= MaxAnswers) return;
  last = verb;
  const std::size_t before = replies.size();
  switch (verb) {
    case Do:
      if (!WeDo(option)) {
        Put(replies, Iac, Wont, option);
      } else if (ours_[option] == No) {
        ours_[option] = Yes;
        Put(replies, Iac, Will, option);
      } else {
        ours_[option] = Yes;  // the answer to our offer
      }
      break;
    case Dont:
      if (ours_[option] == Yes) Put(replies, Iac, Wont, option);
      ours_[option] = No;
      break;
    case Will:
      if (!TheyMay(option)) {
        Put(replies, Iac, Dont, option);
      } else if (theirs_[option] == No) {
        theirs_[option] = Yes;
        Put(replies, Iac, Do, option);
      } else {
        theirs_[option] = Yes;
      }
      break;
    default:  // WONT
      if (theirs_[option] == Yes) Put(replies, Iac, Dont, option);
      theirs_[option] = No;
      break;
  }
  if (replies.size() != before) ++answers;
}

}  // namespace platform
