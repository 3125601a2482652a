#include "platform/links/telnet.h"

#include <algorithm>
#include <cstdint>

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
  return option == telnet::SuppressGoAhead || option == telnet::Binary ||
         option == telnet::TerminalType || option == telnet::Naws;
}

// IAC SB TERMINAL-TYPE SEND IAC SE: the caller answers with the name.
void AskTerminalType(std::string& out) {
  using namespace telnet;
  Put(out, Iac, Sb, TerminalType);
  Put(out, TypeSend, Iac, Se);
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
  // Only asked for: we never offer these ourselves.
  for (std::uint8_t option : {TerminalType, Naws}) {
    theirs_[option] = Asked;
    Put(out, Iac, Do, option);
  }
}

// The readers of one byte in each state of the stream: inline, as they are
// the body of Decode, the per-byte loop of every caller's line.

inline void TelnetProtocol::ReadData(std::uint8_t b, std::string& data) {
  if (b == telnet::Iac) {
    reading_ = Reading::Command;
    return;
  }
  data.push_back(static_cast<char>(b));
  if (b == '\r') reading_ = Reading::AfterCr;
}

inline void TelnetProtocol::ReadCommand(std::uint8_t b, std::string& data) {
  using namespace telnet;
  if (b == Iac) {
    data.push_back(static_cast<char>(b));  // IAC IAC: the data byte FFh
    reading_ = Reading::Data;
  } else if (b >= Will && b <= Dont) {
    verb_ = b;
    reading_ = Reading::Option;
  } else if (b == Sb) {
    reading_ = Reading::Sub;
    subLength_ = 0;
    subTaken_ = 0;
  } else {
    reading_ = Reading::Data;  // NOP, data mark, break, go ahead, ...: nothing to do
  }
}

inline void TelnetProtocol::ReadSub(std::uint8_t b) {
  // The limit counts the bytes as they came, IAC IAC as two.
  if (++subLength_ > MaxSubnegotiation) fault_ = true;
  if (b == telnet::Iac) {
    reading_ = Reading::SubIac;
  } else {
    Keep(b);
  }
}

inline void TelnetProtocol::ReadSubIac(std::uint8_t b) {
  if (++subLength_ > MaxSubnegotiation) fault_ = true;
  if (b == telnet::Se) {
    reading_ = Reading::Data;
    if (!fault_) Subnegotiation();
    return;
  }
  // IAC IAC is a data byte FFh; any other command inside a
  // subnegotiation is a client's slip, and is dropped.
  if (b == telnet::Iac) Keep(b);
  reading_ = Reading::Sub;
}

void TelnetProtocol::Decode(const std::uint8_t* in, std::size_t n, std::string& data,
                            std::string& replies) {
  for (std::size_t i = 0; i < n && !fault_; ++i) {
    const std::uint8_t b = in[i];
    switch (reading_) {
      case Reading::AfterCr:
        // A terminal sends Enter as CR NUL (or CR LF); the NUL is padding.
        reading_ = Reading::Data;
        if (b == 0) break;
        [[fallthrough]];
      case Reading::Data:
        ReadData(b, data);
        break;
      case Reading::Command:
        ReadCommand(b, data);
        break;
      case Reading::Option:
        Negotiate(verb_, b, replies);
        reading_ = Reading::Data;
        break;
      case Reading::Sub:
        ReadSub(b);
        break;
      case Reading::SubIac:
        ReadSubIac(b);
        break;
    }
  }
}

bool TelnetProtocol::HoldsScreen(WindowSize window) {
  if (window.width == 0 || window.height == 0) return true;
  return window.width >= 80 && window.height >= 25;
}

void TelnetProtocol::Keep(std::uint8_t byte) {
  if (subTaken_ < sub_.size()) sub_[subTaken_] = byte;
  ++subTaken_;
}

void TelnetProtocol::Subnegotiation() {
  using namespace telnet;
  if (subTaken_ == 0) return;
  const std::size_t kept = std::min(subTaken_, sub_.size());
  switch (sub_[0]) {
    case TerminalType:
      // Asked again (RFC 1091), a client names its next type, and some
      // answer without being asked: the first name is the one the caller
      // put first, and it stays.
      if (kept >= 2 && sub_[1] == TypeIs && typeAnswer_ != TypeAnswer::Named) {
        typeAnswer_ = TypeAnswer::Named;
        typeName_.assign(reinterpret_cast<const char*>(sub_.data()) + 2, kept - 2);
      }
      break;
    case Naws:
      // Width and height, 16 bits each, high byte first. Anything else is
      // not a window size: dropped, the last one stands.
      if (subTaken_ == 5) {
        window_ = {static_cast<std::uint16_t>(sub_[1] << 8 | sub_[2]),
                   static_cast<std::uint16_t>(sub_[3] << 8 | sub_[4])};
        if (windowReports_ == 0) firstWindow_ = window_;
        if (windowReports_ < UINT32_MAX) ++windowReports_;
        if (firstSmallReport_ == 0 && !HoldsScreen(window_)) {
          firstSmall_ = window_;
          firstSmallReport_ = windowReports_;
        }
      }
      break;
    default:
      break;  // an option we never agreed to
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
      // A terminal that agrees to name itself waits to be asked for the
      // name.
      if (option == TerminalType && theirs_[option] == Yes && typeAnswer_ != TypeAnswer::Named) {
        AskTerminalType(replies);
      }
      break;
    default:  // WONT
      if (theirs_[option] == Yes) Put(replies, Iac, Dont, option);
      theirs_[option] = No;
      if (option == TerminalType && typeAnswer_ == TypeAnswer::Waiting) {
        typeAnswer_ = TypeAnswer::Refused;
      }
      break;
  }
  if (replies.size() != before) ++answers;
}

}  // namespace platform
