// The telnet protocol on a caller's line, for links that ask for it: data
// bytes FFh go out doubled, commands are taken out of what the caller sends,
// and the options a door needs are negotiated. We offer to echo and to
// suppress go-ahead, ask the caller to suppress go-ahead too, and ask for
// binary both ways, so that CP437 and ANSI bytes pass untouched; we ask the
// caller to name its terminal (TERMINAL-TYPE, RFC 1091) and to tell its
// window size and every change of it (NAWS, RFC 1073); every other option
// is refused.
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
constexpr std::uint8_t TerminalType = 24;
constexpr std::uint8_t Naws = 31;

// TERMINAL-TYPE subnegotiation: the caller answers SEND with IS and a name.
constexpr std::uint8_t TypeIs = 0;
constexpr std::uint8_t TypeSend = 1;
}  // namespace telnet

// A window size as NAWS gives it; 0 in either is "not known".
struct WindowSize {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  bool operator==(const WindowSize&) const = default;
};

class TelnetProtocol {
 public:
  // The opening offers, appended to out: WILL ECHO, WILL SGA, DO SGA,
  // WILL BINARY, DO BINARY, DO TERMINAL-TYPE, DO NAWS.
  void Start(std::string& out);
  // One data byte on its way to the caller (into a string or a line's
  // queue): IAC is doubled.
  template <class Out>
  static void Encode(std::uint8_t byte, Out& out) {
    out += static_cast<char>(byte);
    if (byte == telnet::Iac) out += static_cast<char>(byte);
  }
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

  // What is known of the caller's terminal type: still asked for, the name
  // it gave, or refused (WONT TERMINAL-TYPE, or DONT after we asked).
  enum class TypeAnswer : std::uint8_t { Waiting, Named, Refused };
  TypeAnswer TypeState() const { return typeAnswer_; }
  // The first name the caller gave, as it gave it (RFC 1091 allows 40
  // characters; longer names are cut at MaxTypeName).
  const std::string& TerminalTypeName() const { return typeName_; }
  static constexpr std::size_t MaxTypeName = 64;

  // The caller's window as its last NAWS said, the first one it gave, and
  // how many reports came (a client sends one at connect and one for every
  // resize). Nothing known while Reports() is 0.
  WindowSize Window() const { return window_; }
  WindowSize FirstWindow() const { return firstWindow_; }
  std::uint32_t WindowReports() const { return windowReports_; }
  // The first report of a window smaller than the door's 80 x 25 screen,
  // and which report it was (1: the first); 0 when none was.
  WindowSize FirstSmallWindow() const { return firstSmall_; }
  std::uint32_t FirstSmallReport() const { return firstSmallReport_; }
  // Whether a window holds the door's 80 x 25 screen; one that says 0
  // (not known) counts as holding it.
  static bool HoldsScreen(WindowSize window);

 private:
  // Each side of an option is off, on, or asked for and not yet answered:
  // an answer to our own request is never answered again, which is what
  // keeps two agreeing ends from negotiating for ever.
  enum OptionState : std::uint8_t { No, Yes, Asked };
  enum class Reading : std::uint8_t { Data, AfterCr, Command, Option, Sub, SubIac };
  // One byte of the caller's, read in the state its name says.
  void ReadData(std::uint8_t b, std::string& data);
  void ReadCommand(std::uint8_t b, std::string& data);
  void ReadSub(std::uint8_t b);
  void ReadSubIac(std::uint8_t b);
  void Negotiate(std::uint8_t verb, std::uint8_t option, std::string& replies);
  void Keep(std::uint8_t byte);
  void Subnegotiation();

  std::array<OptionState, 256> ours_{};
  std::array<OptionState, 256> theirs_{};
  // The caller's last request for each side of an option (DO or DONT for
  // ours, WILL or WONT for theirs), and the answers that side was given.
  std::array<std::uint8_t, 256> lastAskedOurs_{};
  std::array<std::uint8_t, 256> lastAskedTheirs_{};
  std::array<std::uint8_t, 256> answersOurs_{};
  std::array<std::uint8_t, 256> answersTheirs_{};
  std::size_t subLength_ = 0;
  // The start of the subnegotiation being read, IAC IAC taken as one FFh:
  // the option, then as much as a terminal type or a window size needs.
  std::array<std::uint8_t, 2 + MaxTypeName> sub_{};
  std::size_t subTaken_ = 0;  // the bytes it had, kept or not
  TypeAnswer typeAnswer_ = TypeAnswer::Waiting;
  std::string typeName_;
  WindowSize window_;
  WindowSize firstWindow_;
  std::uint32_t windowReports_ = 0;
  WindowSize firstSmall_;
  std::uint32_t firstSmallReport_ = 0;
  bool fault_ = false;
  Reading reading_ = Reading::Data;
  std::uint8_t verb_ = 0;
};

}  // namespace platform
