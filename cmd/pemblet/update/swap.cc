/*
 * Installs a new executable through a FileSystem: the old one is set aside as "<target>.old" by
 * the platform's setTargetAside, the new file is renamed over the target, and the backup is
 * restored or removed when that rename fails and removed after success.
 */
#include "update/swap.h"

namespace pemblet::update {

port::FileMode newFileMode(const base::Result<port::FileMode>& target_mode) {
  if (!target_mode.ok()) return 0755;
  port::FileMode mode = *target_mode & 0777;
  // A target of mode 0644 has no execute bit and gets 0755; 04750 keeps only 0750.
  if ((mode & 0111) == 0) mode |= 0755;
  return mode;
}

base::Error replaceExecutable(const std::string& target, const std::string& new_file,
                              FileSystem& fs) {
  const std::string backup = target + ".old";
  if (base::Error err = fs.Remove(backup)) {
    const base::OsError* os = err.Find<base::OsError>();
    // Only a missing backup is tolerated; any other removal failure stops before the target is
    // touched.
    if (os == nullptr || !os->NotExist()) return base::Error::Wrap("无法清理上次更新文件: %w", err);
  }
  bool moved = false;
  if (base::Error err = setTargetAside(fs, target, backup, &moved)) {
    return base::Error::Wrap("无法备份当前程序: %w", err);
  }
  if (base::Error err = fs.Rename(new_file, target)) {
    // Roll back: the old file is the target again and no backup stays.
    if (moved) {
      (void)fs.Rename(backup, target);
    } else {
      (void)fs.Remove(backup);
    }
    return base::Error::Wrap("无法替换当前程序: %w", err);
  }
  (void)fs.SyncDir(dirName(target));
  (void)fs.Remove(backup);
  return {};
}

}  // namespace pemblet::update
