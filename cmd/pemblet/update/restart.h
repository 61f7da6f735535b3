// Restarting the monitoring agent's system service after an update.
#pragma once

#include "base/error.h"

namespace pemblet::update {

// Runs "systemctl restart pemblet-agent" (systemctl found through PATH, no
// shell, no standard input) and waits for it. Success when it exits with
// status 0. Otherwise the failure (it could not start, another exit status,
// a signal), preceded by "<output>: " when its combined output, trimmed of
// white space, is not empty.
base::Error restartSystemdMonitor();

}  // namespace pemblet::update
