// A directory where a file system hangs: a FUSE mount whose server never
// answers, so that every look-up or status request under it blocks until
// the mount is taken away. Made in this process with /dev/fuse and mount(),
// which need the right to mount (root); where that is not possible, Ok()
// is false and Why() says why, for the test to skip.
#ifndef PEMBLET_TESTKIT_HUNG_MOUNT_H_
#define PEMBLET_TESTKIT_HUNG_MOUNT_H_

#include <string>

#include "testkit/temp_files.h"

namespace testkit {

// Not for use across threads; blocked callers elsewhere are fine.
class HungMount {
 public:
  HungMount();
  // Closes the connection, which fails every request still blocked with
  // "Transport endpoint is not connected", then detaches the mount.
  ~HungMount();
  HungMount(const HungMount&) = delete;
  HungMount& operator=(const HungMount&) = delete;

  bool Ok() const { return mounted_; }
  const std::string& Why() const { return why_; }
  // The mount point; any path under it hangs too.
  const std::string& path() const { return mount_point_; }

 private:
  TempDir dir_;  // destroyed last, once nothing is mounted in it
  std::string mount_point_;
  int fd_ = -1;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace testkit

#endif  // PEMBLET_TESTKIT_HUNG_MOUNT_H_
