/*
 * Appends a line break to the result, writes it to out, and reports a failed flush on err.
 */
#include "cli/result.h"

#include "cli/exit_status.h"

namespace pemblet {

int writeResultLine(cli::Output& out, cli::Output& err, std::string line) {
  line += '\n';
  out << line;
  if (!out.Flush()) {
    err << "输出结果失败：" << out.error().Text() << "\n";
    return kExitFailed;
  }
  return kExitOK;
}

}  // namespace pemblet
