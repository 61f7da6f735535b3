// Windows: WinHTTP hands no TLS context to hook into; Schannel matches the
// host against the certificate by the system's own rules.
#include "monitor/http_tls.h"

namespace pemblet::monitor {

std::function<void(void* tls_context)> refuseCommonNameOnly() { return {}; }

}  // namespace pemblet::monitor
