/*
 * Builds the hanging mount in three steps: mkdir under the temporary directory, open /dev/fuse,
 * then mount with that descriptor named in the options. It stops at the first failure with why_
 * set. The descriptor is kept open but never read, so requests under the mount never get an
 * answer.
 */
#include "testkit/hung_mount.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace testkit {

HungMount::HungMount() : mount_point_(dir_.Join("hung")) {
  if (::mkdir(mount_point_.c_str(), 0755) != 0) {
    why_ = "mkdir " + mount_point_ + ": " + std::strerror(errno);
    return;
  }
  fd_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd_ < 0) {
    why_ = std::string("open /dev/fuse: ") + std::strerror(errno);
    return;
  }
  const std::string options =
      "fd=" + std::to_string(fd_) + ",rootmode=40000,user_id=0,group_id=0";
  // The descriptor must stay open after this call; closing it on failure keeps fd_ at -1 so the
  // destructor does not close it twice.
  if (::mount("x", mount_point_.c_str(), "fuse", 0, options.c_str()) != 0) {
    why_ = "mount fuse on " + mount_point_ + ": " + std::strerror(errno);
    ::close(fd_);
    fd_ = -1;
    return;
  }
  mounted_ = true;
}

HungMount::~HungMount() {
  if (fd_ >= 0) ::close(fd_);
  if (mounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
}

}  // namespace testkit
