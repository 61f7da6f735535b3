// Installing a new executable in place of the running one: the swap of
// the two files and the new file's permission bits. The functions run in
// the calling thread and take no locks.
#pragma once

#include <string>

#include "base/error.h"
#include "port/port.h"
#include "update/file_system.h"

namespace pemblet::update {

// The new file's permission bits from the target's mode: its nine
// permission bits, with 0755 added when no execute bit is among them; 0755
// when the target cannot be examined. Set-id and sticky bits never pass.
port::FileMode newFileMode(const base::Result<port::FileMode>& target_mode);

// Installs `new_file` at `target`:
//   1. removes "<target>.old" left by an earlier run
//      (else "无法清理上次更新文件: %w");
//   2. sets the target aside as "<target>.old" (setTargetAside; else
//      "无法备份当前程序: %w");
//   3. renames `new_file` over the target in one atomic step; when that
//      fails the target is the old file again and the backup is gone
//      ("无法替换当前程序: %w");
//   4. flushes the directory so that the swap survives a power cut, and
//      removes the backup (both best effort: on Windows the backup of a
//      running program stays, and the next run's step 1 clears it).
// Where the target stays linked in step 2, at every moment the target path
// holds the complete old or the complete new file; where it moves, for a
// moment no file stands there.
base::Error replaceExecutable(const std::string& target, const std::string& new_file,
                              FileSystem& fs);

// This system's step 2: makes `backup` the old file while the target is
// replaced. POSIX systems (swap_posix.cc) make a second link, so that the
// target stays in place until the new file is renamed over it, and move
// the target where the file system has no links. Windows (swap_windows.cc)
// always moves it: a running executable can be renamed but not replaced.
// Sets *moved when the target moved. Errors are the file system's.
base::Error setTargetAside(FileSystem& fs, const std::string& target, const std::string& backup,
                           bool* moved);

}  // namespace pemblet::update
