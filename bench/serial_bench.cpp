// 1 MB through TransmitChar into an unpaced loopback line: the whole road of
// a character (ring, interrupt delivery, handler, chip model, link).
#include <benchmark/benchmark.h>

#include "comm/driver_table.h"
#include "comm/startup.h"
#include "platform/dos/heap.h"
#include "platform/dos/runtime.h"
#include "platform/links/loopback.h"
#include "platform/pc/machine.h"
#include "platform/pc/uart16550.h"

namespace {

void TransmitMegabyte(benchmark::State& state) {
  constexpr std::size_t Bytes = 1 << 20;
  platform::Machine m;
  platform::LoopbackLink link(/*record=*/false);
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
  state.counters["sent"] = static_cast<double>(link.SentCount());
  comm::Drivers().ClosePort(port);
  platform::SetExitProc(nullptr);
}
BENCHMARK(TransmitMegabyte)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
