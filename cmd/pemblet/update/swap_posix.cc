// Setting the target aside on POSIX systems: a second link where the file
// system has links.
#include "update/swap.h"

#include <cerrno>

namespace pemblet::update {

namespace {

// Whether a failed link means that the file system offers no hard links
// (rather than that this one was refused).
bool linkUnsupported(const base::Error& err) {
  const base::OsError* os = err.Find<base::OsError>();
  if (os == nullptr) return false;
  switch (os->Code()) {
    case EPERM:
    case EOPNOTSUPP:
    case ENOSYS:
    case EMLINK:
    case EXDEV:
      return true;
    default:
      return false;
  }
}

}  // namespace

base::Error setTargetAside(FileSystem& fs, const std::string& target, const std::string& backup,
                           bool* moved) {
  // A second link keeps the target in place while the backup exists, so
  // that the rename of the new file replaces it in one step. Without links
  // the target moves aside, and for a moment no file stands at its path.
  *moved = false;
  base::Error err = fs.Link(target, backup);
  if (!err) return {};
  if (!linkUnsupported(err)) return err;
  if (base::Error failed = fs.Rename(target, backup)) return failed;
  *moved = true;
  return {};
}

}  // namespace pemblet::update
