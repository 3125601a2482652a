// The whole program in-process, as a host starts it, on a board made of the
// input: the command line (the platform's options and the door's switches),
// kelvarin.cfg, the template, the node's door information record and node
// configuration, the host's CONFER.CFG and BBS.DAT, the statistics files and
// a host's DOOR32.SYS. Sections of the input are separated by a line "%%";
// the first holds the parameters, one a line, and a section left out is a
// file that is not there. The caller's line is a loopback.
//
// Every run ends with one of the exit codes kelvarin(1) lists, and none may
// keep the node for long: the run time's sleep hook is the program's own
// here, so the wall clock stands in for it (a normal run takes milliseconds).
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/statistics_run.h"

namespace {

namespace fs = std::filesystem;

// Where each section goes, in order after the parameters.
constexpr const char* Files[] = {
    "kelvarin.cfg", "kelvarin.ans",    "HOST/PCEDOOR.DA0",  "HOST/EXPRESS.CF0", "HOST/CONFER.CFG",
    "HOST/BBS.DAT", "DATA/Express.CF", "DATA/LASTCALL.DAT", "DATA/bbs.dat",     "DOOR32.SYS",
};

fs::path board;

void RemoveBoard() {
  std::error_code ignored;
  fs::remove_all(board, ignored);
}

std::vector<std::string_view> Sections(std::string_view input) {
  constexpr std::string_view Separator = "\n%%\n";
  std::vector<std::string_view> sections;
  while (true) {
    const std::size_t at = input.find(Separator);
    sections.push_back(input.substr(0, at));
    if (at == std::string_view::npos) return sections;
    input.remove_prefix(at + Separator.size());
  }
}

bool Listed(int code) {
  switch (code) {
    case 0:    // the screen, the help, or a run-time error the door reported
    case 1:    // a setting, a line or a drop file that cannot serve
    case 2:    // a bad switch
    case 8:    // no memory for the port
    case 84:   // no free port entry
    case 99:   // no carrier
    case 134:  // no FOSSIL
    case 202:  // no UART at the port
      return true;
    default:
      return code >= 100 && code <= 106;  // the write-back's own run-time error
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char name[] = "/tmp/kelvarin-fuzz-startup-XXXXXX";
  if (mkdtemp(name) == nullptr) std::abort();
  board = name;
  std::atexit(RemoveBoard);
  setenv("KELVARIN_SCREEN", "off", 1);
  setenv("KELVARIN_COM1", "loopback", 1);
  setenv("KELVARIN_LOG", (board / "run.log").c_str(), 1);
  setenv("KELVARIN_HOST_DIR", "HOST", 1);
  setenv("PCEXPRESS", "HOST", 1);
  for (const char* name2 : {"KELVARIN_SCREEN_DUMP", "KELVARIN_ROWS", "KELVARIN_LOG_LEVEL",
                            "KELVARIN_DROPFILE", "KELVARIN_FOSSIL", "KELVARIN_HOST_LINE"}) {
    unsetenv(name2);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string_view> sections =
      Sections(std::string_view(reinterpret_cast<const char*>(data), size));
  // A fresh board each run: what the last run wrote back is gone.
  for (const fs::path& entry : fs::directory_iterator(board)) fs::remove_all(entry);
  fs::create_directory(board / "HOST");
  fs::create_directory(board / "DATA");
  for (std::size_t i = 1; i < sections.size() && i <= std::size(Files); ++i) {
    std::ofstream out(board / Files[i - 1], std::ios::binary);
    out.write(sections[i].data(), static_cast<std::streamsize>(sections[i].size()));
  }
  std::vector<std::string> args = {"kelvarin"};
  std::string_view parameters = sections[0];
  while (!parameters.empty()) {
    const std::size_t end = parameters.find('\n');
    args.emplace_back(parameters.substr(0, end));
    parameters.remove_prefix(end == std::string_view::npos ? parameters.size() : end + 1);
  }
  // The run in the board; the fuzzer's own paths are relative to where it
  // was started.
  const fs::path started = fs::current_path();
  fs::current_path(board);
  const auto start = std::chrono::steady_clock::now();
  const int code = app::RunKelvarin(args);
  if (std::chrono::steady_clock::now() - start > std::chrono::seconds(5)) std::abort();
  if (!Listed(code)) std::abort();
  // The program ends where it started, whatever it did on the way.
  if (fs::current_path() != board) std::abort();
  fs::current_path(started);
  return 0;
}
