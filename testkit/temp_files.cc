/*
 * Reads whole files in binary and keeps a unique scratch directory per test that is removed with
 * everything in it when the TempDir is destroyed. Failures to create the directory or write a file
 * are reported as non-fatal test failures, so the test continues.
 */
#include "testkit/temp_files.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace testkit {

// Binary mode keeps every byte, including NULs and "\r\n"; a file that cannot be opened or fails
// mid-read gives nullopt, and an empty file gives "".
std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  // Only bad() counts as failure; copying an empty file sets failbit on the output stream, not on
  // `in`.
  if (in.bad()) return std::nullopt;
  return content.str();
}

// An empty $TMPDIR counts as unset and falls back to /tmp.
TempDir::TempDir() {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") +
                     "/pemblet-test-XXXXXX";
  // mkdtemp replaces the trailing XXXXXX in place and creates the directory; on failure path_
  // stays empty.
  if (::mkdtemp(tmpl.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << tmpl << ": " << std::strerror(errno);
    return;
  }
  path_ = tmpl;
}

// An empty path means creation failed, so there is nothing to remove.
TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Join(std::string_view name) const { return path_ + "/" + std::string(name); }

std::string TempDir::WriteFile(std::string_view name, std::string_view content) const {
  std::string path = Join(name);
  // trunc replaces any earlier content of the same file.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closing flushes, so write errors show up in the stream state checked next.
  out.close();
  // ADD_FAILURE does not stop the test, so the path is returned even when the write failed.
  if (!out) ADD_FAILURE() << "cannot write " << path;
  return path;
}

}  // namespace testkit
