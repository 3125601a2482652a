// 1 MB through TransmitChar into an unpaced line, the whole road of a
// character (ring, interrupt delivery, handler, chip model, link): once into
// the loopback line, and once into a stream line (an fd: link on a socket
// whose far end a thread of its own reads and throws away), as a caller's
// line takes it on the real clock.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "comm/driver_table.h"
#include "comm/startup.h"
#include "platform/dos/heap.h"
#include "platform/dos/runtime.h"
#include "platform/links/clock.h"
#include "platform/links/fd.h"
#include "platform/links/loopback.h"
#include "platform/pc/machine.h"
#include "platform/pc/uart16550.h"

namespace {

constexpr std::size_t Bytes = 1 << 20;

// The megabyte through the UART driver into the chip at COM1 on the link.
void SendThroughTheDriver(benchmark::State& state, platform::Machine& m, platform::Link& link) {
  platform::Uart16550 chip(m, {0x3F8, 4, platform::UartVariant::Uart16550A, false}, &link);
  comm::StartSerialLayer();
  comm::PortRef port = nullptr;
  comm::Drivers().OpenPort(port, 0, 5000, 5000);
  if (port == nullptr) {
    state.SkipWithError("port did not open");
    return;
  }
  for (auto _ : state) {
    for (std::size_t i = 0; i < Bytes; ++i) {
      while (!comm::Drivers().TransmitReady(port)) m.Idle();
      comm::Drivers().TransmitChar(port, static_cast<std::uint8_t>(i));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Bytes));
  state.counters["sent"] = static_cast<double>(chip.BytesSent());
  comm::Drivers().ClosePort(port);
  platform::SetExitProc(nullptr);
}

void TransmitMegabyte(benchmark::State& state) {
  platform::Machine m;
  platform::LoopbackLink link(/*record=*/false);
  SendThroughTheDriver(state, m, link);
}
BENCHMARK(TransmitMegabyte)->Unit(benchmark::kMillisecond);

void TransmitMegabyteStream(benchmark::State& state) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) {
    state.SkipWithError("no socket pair");
    return;
  }
  std::thread caller([far = ends[1]] {
    char chunk[1 << 16];
    while (::read(far, chunk, sizeof chunk) > 0) {
    }
  });
  {
    platform::Machine m(std::make_unique<platform::RealClock>());
    platform::FdLink link(m.GetClock(), {}, ends[0]);
    m.AddWaitSource(&link);
    SendThroughTheDriver(state, m, link);
    m.RemoveWaitSource(&link);
  }
  ::close(ends[0]);
  caller.join();
  ::close(ends[1]);
}
BENCHMARK(TransmitMegabyteStream)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
