// Benchmarks of the local output path and of a whole statistics run.
//
//   build/bench/kelvarin_bench                      bytes per second
//   bench/instructions-per-byte build               machine instructions per input byte

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/statistics_run.h"
#include "console/ansi_emulator.h"
#include "door/flags.h"
#include "door/output.h"
#include "platform/counted_string.h"
#include "platform/text_screen.h"

namespace {

// A CP437 ANSI stream of the kind a board's art files hold: colour changes,
// cursor moves, erases, box-drawing and block bytes, plain words.
std::string MakeAnsiStream(std::size_t size) {
  std::string s;
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  while (s.size() < size) {
    switch (next() % 8) {
      case 0:
        s += "\x1b[" + std::to_string(next() % 2) + ";3" + std::to_string(next() % 8) + ";4" +
             std::to_string(next() % 8) + "m";
        break;
      case 1:
        s += "\x1b[" + std::to_string(1 + next() % 25) + ";" + std::to_string(1 + next() % 80) +
             "H";
        break;
      case 2:
        s += (next() % 2) ? "\x1b[K" : "\x1b[2C";
        break;
      case 3:
        for (int i = 0; i < 12; ++i) s += static_cast<char>(0xB0 + next() % 48);
        break;
      case 4:
        s += "\r\n";
        break;
      default:
        s += "The quick brown fox jumps over the lazy dog ";
        break;
    }
  }
  s.resize(size);
  return s;
}

std::vector<platform::Text> SplitIntoTexts(const std::string& stream) {
  std::vector<platform::Text> texts;
  for (std::size_t at = 0; at < stream.size(); at += 255) {
    texts.emplace_back(std::string_view(stream).substr(at, 255));
  }
  return texts;
}

void BM_PipelineLocal(benchmark::State& st) {
  const std::string stream = MakeAnsiStream(1 << 20);
  const std::vector<platform::Text> texts = SplitIntoTexts(stream);
  platform::ResetScreen(25);
  console::StartConsole();
  console::StartEmulator();
  door::StartDoorKit();
  door::Flags().CarrierWatch = 0;
  door::Flags().AnsiEnabled = 1;
  for (auto _ : st) {
    for (const auto& text : texts) door::SendText(text);
    benchmark::DoNotOptimize(platform::Screen().Cells().data());
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) *
                       static_cast<std::int64_t>(stream.size()));
}
BENCHMARK(BM_PipelineLocal)->Unit(benchmark::kMillisecond);
// One pass exactly, for counting instructions under callgrind.
BENCHMARK(BM_PipelineLocal)->Name("BM_PipelineOnePass")->Iterations(1);

// A whole run of the sample board, in-process, from a board made fresh in a
// temporary directory by the host-file tool.
void BM_StatisticsRun(benchmark::State& st) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("kelvarin-bench-" + std::to_string(getpid()));
  const std::string make = std::string(KELVARIN_SOURCE_DIR) + "/examples/make-board " +
                           KELVARIN_TOOL + " " + dir.string();
  if (std::system(make.c_str()) != 0) {
    st.SkipWithError("could not make the sample board");
    return;
  }
  const fs::path previous = fs::current_path();
  fs::current_path(dir);
  setenv("KELVARIN_SCREEN", "off", 1);
  unsetenv("KELVARIN_SCREEN_DUMP");
  for (auto _ : st) {
    const int code = app::RunKelvarin({"kelvarin"});
    if (code != 0) st.SkipWithError("the run did not end with 0");
  }
  fs::current_path(previous);
  fs::remove_all(dir);
}
BENCHMARK(BM_StatisticsRun)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
