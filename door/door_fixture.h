// A node for in-process door runs: a host directory of its own as the
// current directory, a PC on the virtual clock with a UART on COM1 wired to
// a loopback caller, a fresh screen and a fixed clock.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comm/startup.h"
#include "console/ansi_emulator.h"
#include "door/flags.h"
#include "door/kit.h"
#include "door/output.h"
#include "door/startup.h"
#include "hostfiles/records.h"
#include "platform/board/board.h"
#include "platform/dos/heap.h"
#include "platform/dos/runtime.h"
#include "platform/links/loopback.h"
#include "platform/pc/machine.h"
#include "platform/pc/uart16550.h"
#include "platform/screen/text_screen.h"

namespace door {

namespace fs = std::filesystem;

class DoorNode : public ::testing::Test {
 protected:
  DoorNode() : m(std::make_unique<platform::VirtualClock>()) { platform::InstallVideoBios(m); }
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kelvarin-door-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    previous_ = fs::current_path();
    fs::current_path(dir_);
    unsetenv("PCEXPRESS");
    auto info = doorInfo.Data();
    hostfiles::WriteByte(info, hostfiles::DoorInfoRecord::Offsets::ComPort, 1);
    hostfiles::WriteInteger(info, hostfiles::DoorInfoRecord::Offsets::TimeLeft, 60);
    hostfiles::WriteByte(info, hostfiles::DoorInfoRecord::Offsets::AnsiFlag, 1);
    for (std::size_t i = 1400; i < 1704; ++i) info[i] = static_cast<std::uint8_t>(i * 7);
    for (std::size_t i = 6000; i < 6100; ++i) nodeConfig.Data()[i] = static_cast<std::uint8_t>(i);
    StartClockAt(10, 0);
  }
  void TearDown() override {
    fs::current_path(previous_);
    fs::remove_all(dir_);
    platform::ClearFixedClock();
    platform::SetExitProc(nullptr);
    platform::SetHeapFailureYieldsNull(false);
    SetLocalWriteObserver(nullptr);
  }

  static platform::FixedMoment At(std::uint16_t hour, std::uint16_t minute) {
    platform::FixedMoment moment;
    moment.time = {hour, minute, 0, 0};
    return moment;
  }
  // The clock the next run starts at, and the clock outside a run. The run
  // time starts every program on the system clock, so Run fixes it again.
  void StartClockAt(std::uint16_t hour, std::uint16_t minute) {
    startClock_ = At(hour, minute);
    platform::SetFixedClock(startClock_);
  }
  // Moves the clock, in a run or outside one.
  static void SetClock(std::uint16_t hour, std::uint16_t minute) {
    platform::SetFixedClock(At(hour, minute));
  }

  // A UART at COM1 as the host leaves it: 38400 8N1, DTR and RTS up.
  platform::Uart16550& AttachCom1(bool paced = false, std::uint16_t base = 0x3F8,
                                  std::uint8_t irq = 4) {
    chip = std::make_unique<platform::Uart16550>(
        m, platform::UartConfig{base, irq, platform::UartVariant::Uart16550A, paced}, &caller);
    m.Out(static_cast<std::uint16_t>(base + 3), 0x80);
    m.Out(base, 3);
    m.Out(static_cast<std::uint16_t>(base + 1), 0);
    m.Out(static_cast<std::uint16_t>(base + 3), 0x03);
    m.Out(static_cast<std::uint16_t>(base + 4), 0x03);
    return *chip;
  }

  void WriteHostFiles(std::size_t infoSize = hostfiles::DoorInfoRecord::Size) {
    Write("PCEDOOR.DA0", doorInfo.Bytes().data(), infoSize);
    Write("EXPRESS.CF0", nodeConfig.Bytes().data(), hostfiles::NodeConfigRecord::Size);
  }
  static void Write(const fs::path& path, const std::uint8_t* bytes, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  }
  static std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The door's part of the program: module start-up, DoorStartUp, then the
  // body (the statistics run's place), then the end with 0. Standard output
  // texts are collected.
  int Run(std::vector<std::string> args, const std::function<void()>& body = {}) {
    args.insert(args.begin(), "kelvarin");
    stdout_.clear();
    return platform::RunProgram(args, [&] {
      platform::SetFixedClock(startClock_);
      platform::SetStandardOutput([this](std::string_view t) {
        stdout_ += t;
        for (char c : t) platform::Screen().WriteChar(static_cast<std::uint8_t>(c), 0x07);
      });
      platform::ResetScreen(25);
      console::StartConsole();
      console::StartEmulator();
      comm::StartSerialLayer();
      StartDoorKit();
      DoorStartUp();
      if (body) body();
      platform::Halt(0);
    });
  }

  // Everything the local screen was given, as the emulator saw it.
  std::string ScreenRow(int row) const {
    std::string s;
    for (int c = 1; c <= 80; ++c) s.push_back(static_cast<char>(platform::Screen().At(c, row).ch));
    return s;
  }
  bool ScreenShows(std::string_view text) const {
    for (int r = 1; r <= 25; ++r) {
      if (ScreenRow(r).find(text) != std::string::npos) return true;
    }
    return false;
  }

  platform::Machine m;
  platform::LoopbackLink caller;
  std::unique_ptr<platform::Uart16550> chip;
  hostfiles::DoorInfoRecord doorInfo;
  hostfiles::NodeConfigRecord nodeConfig;
  std::string stdout_;
  fs::path dir_;
  fs::path previous_;
  platform::FixedMoment startClock_;
};

}  // namespace door
