// Setting the target aside on Windows: a running executable can be renamed,
// but no file can be renamed over it, nor can it be removed; a link to it
// would leave it at its path. So it moves to the backup's name, which the
// new file's rename then leaves free for it. The backup of a program that
// still runs stays until the next update removes it.
#include "update/swap.h"

namespace pemblet::update {

base::Error setTargetAside(FileSystem& fs, const std::string& target, const std::string& backup,
                           bool* moved) {
  *moved = false;
  if (base::Error err = fs.Rename(target, backup)) return err;
  *moved = true;
  return {};
}

}  // namespace pemblet::update
