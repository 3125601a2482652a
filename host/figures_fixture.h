// What the figures tests share: a host's directory of their own, made fresh
// for each test and removed after it, with files laid into it as the host
// would leave them.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace host::fixture {

class HostTree {
 public:
  HostTree() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kelvarin-figures-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) root_ = pattern;
  }
  HostTree(const HostTree&) = delete;
  HostTree& operator=(const HostTree&) = delete;
  ~HostTree() {
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }

  const std::string& Root() const { return root_; }
  std::string Path(std::string_view relative) const { return root_ + "/" + std::string(relative); }

  // Writes bytes as relative, making the directories on the way.
  void Write(std::string_view relative, std::string_view bytes) const {
    const std::filesystem::path path = Path(relative);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
  }
  void MakeDirectory(std::string_view relative) const {
    std::filesystem::create_directories(Path(relative));
  }
  // A symbolic link at relative that points at target.
  void Link(std::string_view relative, const std::string& target) const {
    const std::filesystem::path path = Path(relative);
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::create_symlink(target, path);
  }

 private:
  std::string root_;
};

}  // namespace host::fixture
