/*
 * Writes each check result as one line, with the type padded and the name and detail escaped so
 * neither can break the line.
 */
#include "monitor_cli/print_results.h"

#include <string>

#include "base/text.h"

namespace pemblet::monitor_cli {

void printCheckResults(cli::Output& out, const std::vector<monitor::checkResult>& results) {
  for (const monitor::checkResult& r : results) {
    std::string type = r.Type;
    // Pads by runes, not bytes, up to 8: "类型" is 6 bytes but 2 runes, so it gets 6 spaces. A type
    // of 8 or more runes is left as it is.
    for (size_t n = base::RuneCount(type); n < 8; ++n) type += ' ';
    out << "[" << (r.Healthy ? "正常" : "异常") << "] " << type << " " << base::TerminalSafeLine(r.Name)
        << "：" << base::TerminalSafeLine(r.Detail) << " (" << r.DurationMS << "ms)\n";
  }
}

}  // namespace pemblet::monitor_cli
