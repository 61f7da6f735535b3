// A directory of its own for a test, removed with everything in it at the
// end, and whole-file reads and writes: for the tests of the swap, which
// run on every system. For one thread.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace pemblet::update::testing {

class ScratchDir {
 public:
  ScratchDir() {
    std::random_device random;
    for (;;) {
      path_ = std::filesystem::temp_directory_path() /
              ("pemblet-update-" + std::to_string(random()) + std::to_string(random()));
      if (std::filesystem::create_directory(path_)) break;
    }
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // `name` inside the directory, in the UTF-8 form that the program's file
  // operations take.
  std::string Join(const std::string& name) const {
    const std::u8string text = (path_ / name).u8string();
    return std::string(text.begin(), text.end());
  }

  static void Write(const std::string& path, const std::string& data) {
    std::ofstream out(fromUtf8(path), std::ios::binary | std::ios::trunc);
    out << data;
  }
  // The file's bytes, or "<missing>".
  static std::string Read(const std::string& path) {
    std::ifstream in(fromUtf8(path), std::ios::binary);
    if (!in) return "<missing>";
    std::ostringstream data;
    data << in.rdbuf();
    return data.str();
  }

 private:
  static std::filesystem::path fromUtf8(const std::string& path) {
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
  }

  std::filesystem::path path_;
};

}  // namespace pemblet::update::testing
