// Temporary directories and whole-file reads for tests.
#ifndef PEMBLET_TESTKIT_TEMP_FILES_H_
#define PEMBLET_TESTKIT_TEMP_FILES_H_

#include <optional>
#include <string>
#include <string_view>

namespace testkit {

// The whole content of the file at `path`, or nothing when it cannot be read.
std::optional<std::string> ReadFile(const std::string& path);

// A new directory under $TMPDIR (or /tmp), removed with its contents on
// destruction. Its methods may be called from several threads; creating and
// removing it may not overlap with them.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string Join(std::string_view name) const;
  // Writes `content` to Join(name) and returns that path; fails the test on
  // error.
  std::string WriteFile(std::string_view name, std::string_view content) const;

 private:
  std::string path_;
};

}  // namespace testkit

#endif  // PEMBLET_TESTKIT_TEMP_FILES_H_
