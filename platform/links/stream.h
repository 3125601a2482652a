// The part every real caller's line shares: bytes moved both ways over
// descriptors without ever blocking the program, the telnet option, the
// caller's terminal profile and charset, and what a modem shows when its
// caller goes away.
//
// Sent bytes wait in a small queue of the link's own and go to the
// descriptor in runs (when the queue holds a run's worth or at the next
// idle point; a link that no machine waits on also at once when a byte
// starts the queue on a line quiet for a millisecond), so a stream of characters costs a
// system call per run, not per byte. When the queue is full (the descriptor takes nothing more) the
// chip's transmitter waits, as on a slow line. A caller that takes no byte
// for the stall time, or whose descriptor reports end of file, a reset, a
// broken pipe or a hang-up, is gone: DCD drops and from then on everything
// sent goes into the void.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/settings.h"
#include "platform/links/clock.h"
#include "platform/links/line_filter.h"
#include "platform/links/link.h"
#include "platform/links/telnet.h"

namespace platform {

class StreamLink : public Link, public WaitSource {
 public:
  // What the link queues each way.
  static constexpr std::size_t Room = 4096;
  // What a poll reads beyond the room in the input queue, for telnet
  // commands that never reach it.
  static constexpr std::size_t CommandAllowance = 4096;

  StreamLink(const Clock& clock, const LinkOptions& options);
  ~StreamLink() override;
  StreamLink(const StreamLink&) = delete;
  StreamLink& operator=(const StreamLink&) = delete;

  bool Transmit(std::uint8_t byte) override;
  bool Receive(std::uint8_t& byte, std::uint8_t& errors) override;
  // Sockets and stdio: DSR and CTS always up, DCD while the caller is there.
  std::uint8_t ModemLines() override;
  void SetModemControl(bool /*dtr*/, bool /*rts*/) override {}
  void Poll() override;
  void AddWaits(std::vector<pollfd>& fds) override;
  void WaitAnswered(const pollfd* fds, std::size_t count) override;
  // While the chip waits on the kernel's queue (Drained said no), a
  // millisecond: no readiness says that queue has run dry.
  TimeNs LookAgainWithin() override;
  // Drained while the caller is there: nothing in the link's queue nor in
  // the kernel's (a socket's unacknowledged bytes, a terminal's output
  // queue; a pipe's is not to be seen). After the caller has gone: whether
  // everything had been taken when the caller went.
  bool Drained() override;
  bool Queues() const override { return true; }

  // The vt profile's filter, for a local screen of that many rows; given
  // by the board before the first byte is sent.
  void SetVtMaker(VtFilterMaker maker, std::uint8_t screenRows);
  // The terminal profile the caller gets: vt when the options say so, else
  // ansi until chosen otherwise. A choice made after the link is open (a
  // telnet negotiation's, for term=auto) takes effect when made before the
  // first byte of the door's goes out: the profile's model of the caller's
  // screen starts with that byte. Later the profile stays as it is, and
  // the answer is false. Auto is not a profile and is refused.
  bool SelectProfile(TermProfile profile);
  TermProfile Profile() const { return profile_; }
  // Whether the first byte has gone out, so the profile is fixed.
  bool ProfileFixed() const { return filterBuilt_; }
  // The caller's window as the far end reports it, for the profile.
  void CallerWindow(std::uint16_t columns, std::uint16_t rows);

  bool Connected() const { return connected_; }
  bool Gone() const { return gone_; }
  const LinkOptions& Options() const { return options_; }
  const TelnetProtocol& Telnet() const { return telnet_; }
  std::size_t QueuedOut() const { return out_.Size(); }
  // Bytes taken from the caller's descriptor, telnet commands included.
  std::uint64_t Received() const { return received_; }
  // Waits, in real time and at most maxWait, for the queue to leave. The
  // end of the program does this, so that the door's last words reach the
  // caller.
  void Drain(TimeNs maxWait);

 protected:
  // From now on the caller's line is these descriptors (the same one for a
  // socket). Owned descriptors are closed with the link; the flags of the
  // others are put back as they were.
  void Connect(int in, int out, bool own);
  // The caller is gone; error is the errno of the call that found it so
  // (0 for an end of file or a stall). A reset means some bytes were never
  // read.
  void HangUp(int error = 0);
  TimeNs Now() const { return clock_.Now(); }
  int OutFd() const { return out_fd_; }
  // Reports a change to the listener at the end of the next poll.
  void NoteChange() { changed_ = true; }
  // Kind-specific news (a caller knocking at a listener, the modem lines
  // of a serial device), looked at first in every poll.
  virtual void PollKind() {}
  virtual void AddKindWaits(std::vector<pollfd>& /*fds*/) {}

 private:
  void Flush();
  // A byte that the common path cannot take: the first, one that needs
  // the profile or telnet, one that fills a run or finds the queue full.
  [[gnu::noinline]] bool TransmitOther(std::uint8_t byte);
  // One in the middle of a run through the line's filter.
  [[gnu::noinline]] bool TransmitFiltered(std::uint8_t byte);
  // Queues what the line carries for one byte of the door's.
  void Queue(std::uint8_t byte);
  // Works out, after every change of the queue or the line, whether the
  // line holds bytes (the chip hears of a change) and plainLimit_.
  void Replan();
  void ReadIncoming();
  void TakeIncoming(const std::uint8_t* bytes, std::size_t n);
  bool ReadAgainAfter(ssize_t n);
  // The caller's bytes the door has not taken yet.
  std::size_t QueuedIn() const { return in_.size() - inPos_; }
  void CheckStall();
  void Release();
  // What the kernel still holds of the bytes written to the caller.
  int KernelQueued() const;

  const Clock& clock_;
  LinkOptions options_;
  TelnetProtocol telnet_;
  int in_fd_ = -1;
  int out_fd_ = -1;
  bool inSocket_ = false;
  bool outSocket_ = false;
  bool outTerminal_ = false;
  bool own_ = false;
  int inFlags_ = -1;  // the flags to put back, or -1
  int outFlags_ = -1;
  bool connected_ = false;
  bool gone_ = false;
  bool changed_ = false;
  // What the machine's last wait said of the caller's descriptor: bytes, an
  // end or an error to read. Until a wait has answered (a link polled by
  // hand), a poll reads on the chance of finding something.
  bool answered_ = false;
  bool readable_ = false;
  std::string in_;
  std::size_t inPos_ = 0;
  std::uint64_t received_ = 0;
  LineBytes out_;
  // A byte of the door's joins the queue while the queue holds fewer bytes
  // than these (else they are 0): connected, carrier up, the queue neither
  // empty nor a run long, and as it is (plainLimit_) on a line without a
  // filter, or as the filter makes it (filteredLimit_) on one without
  // telnet. On a telnet line FFh still takes the long way, to be doubled.
  std::size_t plainLimit_ = 0;
  std::size_t filteredLimit_ = 0;
  int doubled_ = -1;  // FFh on a telnet line, else no byte
  // Telnet's own bytes (the opening offers, answers), on their way into
  // the queue.
  std::string telnetOut_;
  TimeNs lastFlush_ = Never;
  bool blocked_ = false;
  TimeNs blockedSince_ = 0;
  // The caller went before taking everything.
  bool lost_ = false;
  // Drained said no and the line has not drained since: the poll that
  // finds it drained reports a change, so a program waiting for the line
  // to empty is woken then and not at its next tick.
  bool drainWatched_ = false;
  TermProfile profile_ = TermProfile::Ansi;
  VtFilterMaker vtMaker_;
  std::uint8_t screenRows_ = 25;
  std::uint16_t windowColumns_ = 0;
  std::uint16_t windowRows_ = 0;
  std::unique_ptr<LineFilter> filter_;  // null: the door's bytes as they are
  bool filterBuilt_ = false;
  LineBytes filtered_;                    // a profile's bytes on their way to telnet's doubling
  std::uint32_t windowReportsTaken_ = 0;  // the telnet window reports passed on
};

}  // namespace platform
