// A fresh PC for each serial-layer test: virtual clock, a loopback line and
// the layer started as the program starts it.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "comm/driver_table.h"
#include "comm/startup.h"
#include "comm/uart_detect.h"
#include "comm/uart_driver.h"
#include "platform/dos/heap.h"
#include "platform/dos/runtime.h"
#include "platform/links/loopback.h"
#include "platform/pc/machine.h"
#include "platform/pc/uart16550.h"

namespace comm {

// One BIOS tick in nanoseconds (rounded up).
constexpr platform::TimeNs TickNs = platform::NsPerDay / platform::TicksPerDay + 1;

class SerialTest : public ::testing::Test {
 protected:
  explicit SerialTest(platform::TimeNs dayOffset = 0)
      : m(std::make_unique<platform::VirtualClock>(dayOffset)) {
    StartSerialLayer();
  }
  ~SerialTest() override {
    if (port != nullptr) Drivers().ClosePort(port);
    platform::SetExitProc(nullptr);
    platform::SetHeapFailureYieldsNull(false);
    platform::ClearHeapLimit();
  }

  // A chip as the host leaves it: 38400 8N1, DTR and RTS up, IER 0.
  platform::Uart16550& Attach(platform::UartVariant variant, bool paced = false,
                              std::uint16_t base = 0x3F8, std::uint8_t irq = 4,
                              platform::LoopbackLink* line = nullptr) {
    chips.push_back(std::make_unique<platform::Uart16550>(
        m, platform::UartConfig{base, irq, variant, paced}, line ? line : &link));
    out(base, 3, 0x80);
    out(base, 0, 3);
    out(base, 1, 0);
    out(base, 3, 0x03);
    out(base, 4, 0x03);
    return *chips.back();
  }
  std::uint8_t in(std::uint16_t base, std::uint16_t reg) {
    return m.In(static_cast<std::uint16_t>(base + reg));
  }
  void out(std::uint16_t base, std::uint16_t reg, std::uint8_t v) {
    m.Out(static_cast<std::uint16_t>(base + reg), v);
  }
  void Open(std::uint8_t n = 0, std::uint16_t inSize = 5000, std::uint16_t outSize = 5000) {
    Drivers().OpenPort(port, n, inSize, outSize);
    ASSERT_EQ(AsyncError(), 0);
    ASSERT_NE(port, nullptr);
  }
  std::string ReceiveAll() {
    std::string got;
    std::uint8_t c = 0;
    while (Drivers().CharAvailable(port)) {
      Drivers().ReceiveChar(port, c);
      got += static_cast<char>(c);
    }
    return got;
  }

  platform::Machine m;
  platform::LoopbackLink link;
  std::vector<std::unique_ptr<platform::Uart16550>> chips;
  PortRef port = nullptr;
};

}  // namespace comm
