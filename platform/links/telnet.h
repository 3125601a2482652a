// The telnet protocol on a caller's line, for links that ask for it: data
// bytes FFh go out doubled, commands are taken out of what the caller sends,
// and the options a door needs are negotiated. We offer to echo and to
// suppress go-ahead, ask the caller to suppress go-ahead too, and ask for
// binary both ways, so that CP437 and ANSI bytes pass untouched; every other
// option is refused.
//
// A caller can send commands for ever and read nothing of the door's: the
// protocol here costs work in proportion to the bytes received and never
// more replies than requests. A request repeated unchanged is not answered
// again, an option asked about past a limit is no longer answered, and
// a subnegotiation longer than any terminal's is a broken line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

namespace telnet {
constexpr std::uint8_t Se = 240;
constexpr std::uint8_t Nop = 241;
constexpr std::uint8_t Sb = 250;
constexpr std::uint8_t Will = 251;
constexpr std::uint8_t Wont = 252;
constexpr std::uint8_t Do = 253;
constexpr std::uint8_t Dont = 254;
constexpr std::uint8_t Iac = 255;

constexpr std::uint8_t Binary = 0;
constexpr std::uint8_t Echo = 1;
constexpr std::uint8_t SuppressGoAhead = 3;
}  // namespace telnet

class TelnetProtocol {
 public:
  // The opening offers, appended to out: WILL ECHO, WILL SGA, DO SGA,
  // WILL BINARY, DO BINARY.
  void Start(std::string& out);
  // One data byte on its way to the caller.
  static void Encode(std::uint8_t byte, std::string& out);
  // Bytes from the caller: the data among them is appended to data, the
  // answers to the caller's requests to replies.
  // Once the line is at fault nothing more is decoded.
  void Decode(const std::uint8_t* in, std::size_t n, std::string& data, std::string& replies);

  // The longest subnegotiation taken: a terminal type or window size is a
  // few dozen bytes, so a longer one is noise or a flood.
  static constexpr std::size_t MaxSubnegotiation = 4096;
  // How many answers one side of an option gets in a call: agreeing ends
  // settle in one or two, so past this the caller is looping and is no
  // longer answered.
  static constexpr std::uint8_t MaxAnswers = 16;
  // A subnegotiation ran past MaxSubnegotiation: the line is broken.
  bool Fault() const { return fault_; }

  // Whether an option is in force on our side (we do it) or the caller's.
  bool Ours(std::uint8_t option) const { return ours_[option] == Yes; }
  bool Theirs(std::uint8_t option) const { return theirs_[option] == Yes; }

 private:
  // Each side of an option is off, on, or asked for and not yet answered:
  // an answer to our own request is never answered again, which is what
  // keeps two agreeing ends from negotiating for ever.
  enum OptionState : std::uint8_t { No, Yes, Asked };
  enum class Reading : std::uint8_t { Data, AfterCr, Command, Option, Sub, SubIac };
  void Negotiate(std::uint8_t verb, std::uint8_t option, std::string& replies);

  std::array<OptionState, 256> ours_{};
  std::array<OptionState, 256> theirs_{};
  // The caller's last request for each side of an option (DO or DONT for
  // ours, WILL or WONT for theirs), and the answers that side was given.
  std::array<std::uint8_t, 256> lastAskedOurs_{};
  std::array<std::uint8_t, 256> lastAskedTheirs_{};
  std::array<std::uint8_t, 256> answersOurs_{};
  std::array<std::uint8_t, 256> answersTheirs_{};
  std::size_t subLength_ = 0;
  bool fault_ = false;
  Reading reading_ = Reading::Data;
  std::uint8_t verb_ = 0;
};

}  // namespace platform
