// A link with nobody at the other end but a script: it swallows (and, when
// asked, records) everything sent, keeps carrier, CTS and DSR up, and hands
// the chip whatever bytes and line changes the script gives it. Tests use
// it to see every byte on the line; a sysop uses it to run the door with no
// caller at all.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/links/link.h"

namespace platform {

class LoopbackLink final : public Link {
 public:
  // Recording starts with room for a long session, so that keeping what
  // was sent does not reallocate while the chip shifts bytes out.
  explicit LoopbackLink(bool record = true) : record_(record) {
    if (record_) sent_.reserve(SentReserve);
  }
  static constexpr std::size_t SentReserve = std::size_t{64} * 1024;

  bool Transmit(std::uint8_t byte) override;
  bool Receive(std::uint8_t& byte, std::uint8_t& errors) override;
  std::uint8_t ModemLines() override { return lines_; }
  void SetModemControl(bool dtr, bool rts) override;
  void SetLineFormat(std::uint32_t divisor, std::uint8_t lcr) override;
  void SetBreak(bool on) override;

  // ---- what the chip sent ----
  const std::vector<std::uint8_t>& Sent() const { return sent_; }
  std::string SentText() const { return std::string(sent_.begin(), sent_.end()); }
  std::uint64_t SentCount() const { return sentCount_; }
  void ClearSent() { sent_.clear(); }
  bool Dtr() const { return dtr_; }
  bool Rts() const { return rts_; }
  std::uint32_t Divisor() const { return divisor_; }
  std::uint8_t LineFormat() const { return lcr_; }
  int Breaks() const { return breaks_; }
  // Called for every byte as it reaches the far end (a test's scripted
  // answer, such as lowering CTS after the tenth byte).
  void OnTransmit(std::function<void(std::uint8_t)> hook) { onTransmit_ = std::move(hook); }
  // Called whenever the chip sets DTR and RTS.
  void OnModemControl(std::function<void(bool, bool)> hook) { onModemControl_ = std::move(hook); }

  // ---- the script ----
  void ScriptReceive(std::string_view bytes);
  void ScriptReceive(std::uint8_t byte, std::uint8_t errors = 0);
  std::size_t ReceiveWaiting() const { return incoming_.size(); }
  void SetCarrier(bool on) { SetLine(msr::Dcd, on); }
  void SetCts(bool on) { SetLine(msr::Cts, on); }
  void SetDsr(bool on) { SetLine(msr::Dsr, on); }
  void SetRing(bool on) { SetLine(msr::Ri, on); }

 private:
  [[gnu::noinline]] bool Keep(std::uint8_t byte);
  void SetLine(std::uint8_t bit, bool on);

  struct Incoming {
    std::uint8_t byte;
    std::uint8_t errors;
  };
  bool record_;
  std::vector<std::uint8_t> sent_;
  std::uint64_t sentCount_ = 0;
  std::deque<Incoming> incoming_;
  std::uint8_t lines_ = msr::Dcd | msr::Dsr | msr::Cts;
  bool dtr_ = false;
  bool rts_ = false;
  bool breakOn_ = false;
  int breaks_ = 0;
  std::uint32_t divisor_ = 0;
  std::uint8_t lcr_ = 0;
  std::function<void(std::uint8_t)> onTransmit_;
  std::function<void(bool, bool)> onModemControl_;
};

}  // namespace platform
