// The ground the DOS file tests stand on.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "platform/dos/name.h"
#include "platform/dos/runtime.h"

namespace platform {

// A fresh directory that is also the current directory, with no code pending
// and the open mode at its start value.
class DosFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kelvarin-file-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(root_);
    IOResult();
    SetFileModeByte(2);
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(root_);
    SetDriveRoot('Q', "");
    IOResult();
    SetFileModeByte(2);
  }
  static void Put(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
  }
  static void MakeReadOnly(const std::string& name) { chmod(name.c_str(), 0444); }
  static std::string Bytes(std::span<const std::uint8_t> b) {
    return std::string(b.begin(), b.end());
  }

  std::string root_;
  std::filesystem::path previous_;
};

}  // namespace platform
