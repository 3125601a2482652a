// Benchmarks of the local output path and of a whole statistics run.
//
//   build/bench/kelvarin_bench                      bytes per second
//   bench/instructions-per-byte build               machine instructions per template byte

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/statistics_run.h"
#include "console/ansi_emulator.h"
#include "console/vt_profile.h"
#include "door/flags.h"
#include "door/kit.h"
#include "door/output.h"
#include "platform/dos/counted_string.h"
#include "platform/screen/text_screen.h"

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
        s +=
            "\x1b[" + std::to_string(1 + next() % 25) + ";" + std::to_string(1 + next() % 80) + "H";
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

// The counted work, kept out of line so that an instruction count can find
// it by name however the build inlines.
[[gnu::noinline]] void SendAll(const std::vector<platform::Text>& texts) {
  for (const auto& text : texts) door::SendText(text);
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
    SendAll(texts);
    benchmark::DoNotOptimize(platform::Screen().Cells().data());
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) *
                       static_cast<std::int64_t>(stream.size()));
}
BENCHMARK(BM_PipelineLocal)->Unit(benchmark::kMillisecond);
// One pass exactly, for counting instructions under callgrind.
BENCHMARK(BM_PipelineLocal)->Name("BM_PipelineOnePass")->Iterations(1);

// The vt profile on the same stream: the caller's screen acted out on a
// model by the emulator, and the changed cells sent as VT output, per byte
// as the chip hands it over. Counts the bytes the line carries per byte in.
void BM_VtProfile(benchmark::State& st) {
  const std::string stream = MakeAnsiStream(1 << 20);
  std::size_t sent = 0;
  for (auto _ : st) {
    console::VtProfile profile;
    platform::LineBytes line;
    sent = 0;
    for (const char ch : stream) {
      line.Clear();
      profile.Put(static_cast<std::uint8_t>(ch), line);
      sent += line.Size();
    }
    benchmark::DoNotOptimize(line.Data());
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) *
                       static_cast<std::int64_t>(stream.size()));
  st.counters["line_bytes_per_byte"] =
      static_cast<double>(sent) / static_cast<double>(stream.size());
}
BENCHMARK(BM_VtProfile)->Unit(benchmark::kMillisecond);

// The sample board, made fresh in a temporary directory by the host-file tool.
class SampleBoard {
 public:
  SampleBoard() {
    const std::string make = std::string(KELVARIN_SOURCE_DIR) + "/examples/make-board " +
                             KELVARIN_TOOL + " " + dir_.string();
    ok_ = std::system(make.c_str()) == 0;
  }
  ~SampleBoard() { std::filesystem::remove_all(dir_); }
  bool Ok() const { return ok_; }
  const std::filesystem::path& Dir() const { return dir_; }

 private:
  std::filesystem::path dir_ =
      std::filesystem::temp_directory_path() / ("kelvarin-bench-" + std::to_string(getpid()));
  bool ok_ = false;
};

// A whole statistics run, in-process.
void BM_StatisticsRun(benchmark::State& st) {
  namespace fs = std::filesystem;
  SampleBoard board;
  if (!board.Ok()) {
    st.SkipWithError("could not make the sample board");
    return;
  }
  const fs::path previous = fs::current_path();
  fs::current_path(board.Dir());
  setenv("KELVARIN_SCREEN", "off", 1);
  unsetenv("KELVARIN_SCREEN_DUMP");
  for (auto _ : st) {
    const int code = app::RunKelvarin({"kelvarin"});
    if (code != 0) st.SkipWithError("the run did not end with 0");
  }
  fs::current_path(previous);
}
BENCHMARK(BM_StatisticsRun)->Unit(benchmark::kMicrosecond);

// Starts a program in the board's directory, as a host starts a door: the
// board's screen off and no dump; the program itself is argv[0].
pid_t StartIn(const SampleBoard& board, const std::vector<std::string>& args, int out) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (chdir(board.Dir().c_str()) != 0) _exit(126);
  if (dup2(out, 1) < 0) _exit(126);
  setenv("KELVARIN_SCREEN", "off", 1);
  unsetenv("KELVARIN_SCREEN_DUMP");
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

// The program's own peak resident set in KiB, and the floor under that
// figure: one more run, forked by kelvarin_peak_rss (bench/peak_rss.cpp,
// small and static) instead of by this process, whose several MiB the
// kernel would carry into the child's count over exec. Empty when the run
// fails.
std::optional<std::pair<long, long>> PeakOf(const SampleBoard& board,
                                            const std::vector<std::string>& args) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  std::vector<std::string> helped{KELVARIN_PEAK_RSS};
  helped.insert(helped.end(), args.begin(), args.end());
  const pid_t pid = StartIn(board, helped, fds[1]);
  close(fds[1]);
  std::string text;
  char chunk[64];
  for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) {
    text.append(chunk, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  char* rest = nullptr;
  const long peak = std::strtol(text.c_str(), &rest, 10);
  const long floor = std::strtol(rest, &rest, 10);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || rest == text.c_str() || *rest != '\n') {
    return std::nullopt;
  }
  return std::pair{peak, floor};
}

// A program started in the board's directory, its output thrown away, as a
// host starts a door; reports the program's own peak resident set
// (max_rss_KiB) and the floor under that figure (rss_floor_KiB).
void RunProcesses(benchmark::State& st, const std::vector<std::string>& args) {
  SampleBoard board;
  if (!board.Ok()) {
    st.SkipWithError("could not make the sample board");
    return;
  }
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  for (auto _ : st) {
    const pid_t pid = StartIn(board, args, null);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) st.SkipWithError("the run failed");
  }
  close(null);
  const auto peak = PeakOf(board, args);
  if (!peak) {
    st.SkipWithError("the run for the peak memory failed");
    return;
  }
  st.counters["max_rss_KiB"] = static_cast<double>(peak->first);
  st.counters["rss_floor_KiB"] = static_cast<double>(peak->second);
}

// Target: at most 1.5 times the time of BM_CatTemplate, below 4 MiB resident.
void BM_StatisticsProcess(benchmark::State& st) {
  RunProcesses(st, {KELVARIN_PROGRAM});
}
BENCHMARK(BM_StatisticsProcess)->Unit(benchmark::kMicrosecond);

void BM_CatTemplate(benchmark::State& st) {
  RunProcesses(st, {"/bin/cat", "kelvarin.ans"});
}
BENCHMARK(BM_CatTemplate)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
