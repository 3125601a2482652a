// The UART's flow control settings and states. The work itself is done
// where the characters move: the handler holds the remote as the receive
// ring fills and obeys its XOFF and modem lines before each character it
// sends; ReceiveChar and FlushBuffers let the remote go again.
#include "comm/uart_ops.h"

namespace comm::uart {

namespace {

constexpr std::uint16_t MinimumThreshold = 10;

// The marks of either kind of flow: the stop mark within the ring, the
// resume mark at or below it, neither under 10.
bool ThresholdsFit(PortRef p, std::uint16_t stopAt, std::uint16_t resumeAt) {
  return InRange(stopAt, MinimumThreshold, p->InSize) &&
         InRange(resumeAt, MinimumThreshold, stopAt);
}

}  // namespace

void SetHardwareFlow(PortRef p, bool enable, std::uint16_t stopAt, std::uint16_t resumeAt,
                     std::uint16_t options) {
  namespace opt = hardware_flow;
  AsyncError() = 0;
  if (!enable) {
    p->HwReceiveMask = 0;
    p->HwSendMask = 0;
    return;
  }
  if (options == 0) {
    Report(p, async_error::BadArgument);
    return;
  }
  // The marks matter only when this side holds the remote.
  if ((options & opt::ReceiveLines) && !ThresholdsFit(p, stopAt, resumeAt)) {
    Report(p, async_error::BadThresholds);
    return;
  }
  // The MSR bits to watch before each character sent, and the level each
  // must show (a line asserted low must read 0).
  p->HwSendLevel = 0;
  p->HwSendMask = 0;
  if (options & opt::DsrGatesSending) {
    p->HwSendMask = msr::Dsr;
    if (!(options & opt::DsrLowToSend)) p->HwSendLevel |= msr::Dsr;
  }
  if (options & opt::CtsGatesSending) {
    p->HwSendMask |= msr::Cts;
    if (!(options & opt::CtsLowToSend)) p->HwSendLevel |= msr::Cts;
  }
  // The MCR bits toggled to hold the remote, and their asserted level.
  p->HwReceiveLevel = 0;
  p->HwReceiveMask = 0;
  if (options & opt::DtrHoldsRemote) {
    p->HwReceiveMask = mcr::Dtr;
    if (!(options & opt::DtrAssertedLow)) p->HwReceiveLevel |= mcr::Dtr;
  }
  if (options & opt::RtsHoldsRemote) {
    p->HwReceiveMask |= mcr::Rts;
    if (!(options & opt::RtsAssertedLow)) p->HwReceiveLevel |= mcr::Rts;
  }
  p->HwStopAt = stopAt;
  p->HwResumeAt = resumeAt;
}

std::uint8_t HardwareFlowState(PortRef p) {
  if (p->HwReceiveMask == 0 && p->HwSendMask == 0) return flow_state::Off;
  const bool sendingHeld = p->HoldReason == hold::FlowLines;
  if (p->HwReceiveHeld && sendingHeld) return flow_state::BothHeld;
  if (sendingHeld) return flow_state::SendingHeld;
  if (p->HwReceiveHeld) return flow_state::ReceivingHeld;
  return flow_state::On;
}

void SetSoftwareFlow(PortRef p, bool enable, std::uint16_t xoffAt, std::uint16_t xonAt,
                     std::uint8_t options) {
  AsyncError() = 0;
  if (!enable) {
    p->SoftFlowMode = 0;
    return;
  }
  if ((options & software_flow::SendXoff) && !ThresholdsFit(p, xoffAt, xonAt)) {
    Report(p, async_error::BadThresholds);
    return;
  }
  p->SoftFlowMode = options;
  p->XoffAt = xoffAt;
  p->XonAt = xonAt;
  p->XoffReceived = false;
  p->XoffSent = false;
}

std::uint8_t SoftwareFlowState(PortRef p) {
  if (p->SoftFlowMode == 0) return flow_state::Off;
  if (p->XoffSent && p->XoffReceived) return flow_state::BothHeld;
  if (p->XoffSent) return flow_state::ReceivingHeld;
  if (p->XoffReceived) return flow_state::SendingHeld;
  return flow_state::On;
}

// Release ends a hold by an XOFF that will never be followed by its XON
// (a remote that was reset, a line noise XOFF); the ring is started again
// with interrupts off, as every send is.
void SetFlowChars(PortRef p, std::uint8_t xonChar, std::uint8_t xoffChar, bool release) {
  if (release && p->XoffReceived) {
    p->XoffReceived = false;
    if (p->OutCount > 0) {
      platform::InterruptsOff off;
      KickTransmitter(p);
    }
  }
  // One character cannot mean both: equal characters change nothing.
  if (xonChar != xoffChar) {
    p->XonChar = xonChar;
    p->XoffChar = xoffChar;
  }
}

}  // namespace comm::uart
