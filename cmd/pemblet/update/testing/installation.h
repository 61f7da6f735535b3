// A test fixture: a release channel's folder and an installation folder
// under one temporary directory. Header-only, for the tests of this folder.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/process.h"
#include "testkit/temp_files.h"

namespace pemblet::update::testing {

struct Installation {
  testkit::TempDir root;
  std::string channel_dir = root.Join("channel");
  std::string bin_dir = root.Join("bin");
  std::string target = bin_dir + "/pemblet";

  Installation() {
    // Open to every user, so that tests may run a child as nobody.
    ::chmod(root.path().c_str(), 0755);
    ::mkdir(channel_dir.c_str(), 0755);
    ::mkdir(bin_dir.c_str(), 0755);
  }

  static void Write(const std::string& path, const std::string& content, mode_t mode = 0755) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }

  // A file of `size` zero bytes in the channel, made sparse.
  void PublishZeros(const std::string& name, off_t size) const {
    const std::string path = channel_dir + "/" + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
  }
  void Publish(const std::string& name, const std::string& content) const {
    Write(channel_dir + "/" + name, content, 0644);
  }
  // sha256sums.txt for the named channel files, made by sha256sum.
  void WriteSums(const std::vector<std::string>& names) const {
    std::vector<std::string> argv = {"sh", "-c", "cd \"$1\" && shift && sha256sum -- \"$@\"",
                                     "sh", channel_dir};
    argv.insert(argv.end(), names.begin(), names.end());
    const testkit::RunResult r = testkit::Run(argv, testkit::BaseEnv());
    ASSERT_EQ(r.status, 0) << r.err;
    Publish("sha256sums.txt", r.out);
  }
  std::string SumOf(const std::string& name) const {
    const testkit::RunResult r =
        testkit::Run({"sha256sum", channel_dir + "/" + name}, testkit::BaseEnv());
    return r.out.substr(0, 64);
  }

  // Names in the installation folder that begin with `prefix`.
  std::vector<std::string> Entries(const std::string& prefix) const {
    std::vector<std::string> out;
    DIR* d = ::opendir(bin_dir.c_str());
    if (d == nullptr) return out;
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name.rfind(prefix, 0) == 0) out.push_back(name);
    }
    ::closedir(d);
    return out;
  }
  std::vector<std::string> Leftovers() const { return Entries(".pemblet-update-"); }

  static mode_t ModeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }
  static std::string Read(const std::string& path) {
    return testkit::ReadFile(path).value_or("<missing>");
  }
};

}  // namespace pemblet::update::testing
