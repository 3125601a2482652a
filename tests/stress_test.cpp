// Many nodes on one board while the host rewrites the board's files: the
// built door and tool as a board runs them, in modest numbers. Only what
// must hold whatever the timing is asserted: every run ends with 0 and the
// statistics (no error box), every record is whole, and every node's drop
// file and configuration are written back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int Nodes = 8;
constexpr int Rounds = 3;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Starts a program in dir; its stdout and stderr go to files named by tag.
pid_t Start(const fs::path& dir, const std::vector<std::string>& args,
            const std::vector<std::string>& env, const std::string& tag) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    const int o = open((dir / (tag + ".out")).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open((dir / (tag + ".err")).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    dup2(e, 2);
    unsetenv("KELVARIN_SCREEN");
    unsetenv("KELVARIN_ROWS");
    unsetenv("KELVARIN_LOG_LEVEL");
    setenv("KELVARIN_LOG", (dir / "nodes.log").c_str(), 1);
    for (const auto& kv : env) putenv(const_cast<char*>(kv.c_str()));
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class Board : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kelvarin-stress-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ASSERT_EQ(Wait(Start(fs::temp_directory_path(),
                         {"/bin/bash", std::string(KELVARIN_SOURCE_DIR) + "/examples/make-board",
                          KELVARIN_TOOL, dir_.string()},
                         {}, "../" + dir_.filename().string() + "-make")),
              0);
    // The host's second version of the board totals: the writer swaps the
    // two, so a torn record would be neither.
    std::string totals = ReadAll(std::string(KELVARIN_SOURCE_DIR) + "/examples/bbs.dat.txt");
    totals.replace(totals.find("TotalCalls = 48213"), 18, "TotalCalls = 51234");
    std::ofstream(dir_ / "bbs2.txt") << totals;
    ASSERT_EQ(Wait(Start(dir_,
                         {KELVARIN_TOOL, "make", "board-totals", (dir_ / "bbs2.txt").string(),
                          (dir_ / "bbs2.dat").string()},
                         {}, "make2")),
              0);
    versions_ = {ReadAll(dir_ / "data" / "bbs.dat"), ReadAll(dir_ / "bbs2.dat")};
    for (int n = 0; n < Nodes; ++n) {
      const std::string suffix = std::to_string(n);
      std::ofstream(dir_ / ("door" + suffix + ".txt"))
          << "ComPort = 1\nTimeLeft = 60\nAnsiFlag = 1\nBaudRate = 38400\nNodeNr = " << n << "\n";
      ASSERT_EQ(Wait(Start(dir_,
                           {KELVARIN_TOOL, "make", "door-info",
                            (dir_ / ("door" + suffix + ".txt")).string(),
                            (dir_ / ("PCEDOOR.DA" + suffix)).string()},
                           {}, "make-door")),
                0);
      fs::copy_file(dir_ / "data" / "Express.CF", dir_ / ("EXPRESS.CF" + suffix));
      // The statistics read node n's configuration from the data directory.
      fs::copy_file(dir_ / "data" / "Express.CF", dir_ / "data" / ("Express.CF" + suffix));
    }
  }
  void TearDown() override {
    fs::remove_all(dir_);
    fs::remove(fs::temp_directory_path() / (dir_.filename().string() + "-make.out"));
    fs::remove(fs::temp_directory_path() / (dir_.filename().string() + "-make.err"));
  }

  fs::path dir_;
  std::vector<std::string> versions_;
};

TEST_F(Board, ManyNodesWhileTheHostRewritesTheTotals) {
  // The host's writer: the board totals rewritten back to back, in place,
  // under DOS sharing, until the nodes are done.
  const pid_t writer = fork();
  if (writer == 0) {
    const std::string tool = KELVARIN_TOOL;
    const std::string descriptions[] = {std::string(KELVARIN_SOURCE_DIR) + "/examples/bbs.dat.txt",
                                        (dir_ / "bbs2.txt").string()};
    // Until told to stop, or the test is gone (a test stopped at a failure).
    const pid_t test = getppid();
    for (int i = 0; !fs::exists(dir_ / "stop") && getppid() == test; ++i) {
      Wait(Start(
          dir_,
          {tool, "make", "board-totals", descriptions[i % 2], (dir_ / "data" / "bbs.dat").string()},
          {}, "writer"));
    }
    _exit(0);
  }
  std::vector<std::string> before;
  for (int n = 0; n < Nodes; ++n) {
    before.push_back(ReadAll(dir_ / ("PCEDOOR.DA" + std::to_string(n))));
  }
  int runs = 0;
  for (int round = 0; round < Rounds; ++round) {
    std::vector<pid_t> doors;
    for (int n = 0; n < Nodes; ++n) {
      const std::string node = std::to_string(n);
      doors.push_back(
          Start(dir_, {KELVARIN_PROGRAM, "-N" + node},
                {"KELVARIN_COM1=loopback",
                 "KELVARIN_SCREEN_DUMP=" + (dir_ / ("screen" + node + ".txt")).string()},
                "node" + node));
    }
    for (int n = 0; n < Nodes; ++n) {
      SCOPED_TRACE("round " + std::to_string(round) + ", node " + std::to_string(n));
      EXPECT_EQ(Wait(doors[n]), 0);
      ++runs;
      const std::string screen = ReadAll(dir_ / ("screen" + std::to_string(n) + ".txt"));
      EXPECT_EQ(screen.find("ERROR"), std::string::npos) << screen;
      EXPECT_NE(screen.find("Kelvarin"), std::string::npos);
    }
  }
  std::ofstream(dir_ / "stop") << "";
  EXPECT_EQ(Wait(writer), 0);
  // No record torn: the totals are one of the host's two versions whole,
  // every drop file keeps its size.
  const std::string totals = ReadAll(dir_ / "data" / "bbs.dat");
  EXPECT_TRUE(totals == versions_[0] || totals == versions_[1]);
  for (int n = 0; n < Nodes; ++n) {
    EXPECT_EQ(ReadAll(dir_ / ("PCEDOOR.DA" + std::to_string(n))).size(), before[n].size());
  }
  // Every run's line says both records were written back.
  std::istringstream log(ReadAll(dir_ / "nodes.log"));
  int lines = 0;
  int written = 0;
  for (std::string line; std::getline(log, line);) {
    ++lines;
    written += line.find("dropfile=written") != std::string::npos &&
               line.find("config=written") != std::string::npos;
  }
  EXPECT_EQ(lines, runs);
  EXPECT_EQ(written, runs) << ReadAll(dir_ / "nodes.log");
}

}  // namespace
