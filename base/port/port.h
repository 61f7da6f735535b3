// The platform unit: every operating-system specific that the rest of the
// code needs, behind plain functions, so that no other unit uses an
// OS-only call or a C library's flavour (GNU strerror_r, tm_gmtoff,
// getrandom and the like). Add a function here when a unit needs something
// that differs between systems; implement it per system in port_<os>.cc.
//
// Nothing here depends on the rest of the code: errors are errno values and
// results plain types, for base to wrap. Every function is safe to call from
// several threads at once.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

namespace port {

// The C library's text for an errno value ("No such file or directory").
std::string ErrnoText(int code);

// Breaks t down in the local time zone into *tm and sets *utc_offset to the
// zone's offset east of UTC in seconds at that time. Returns false when t
// has no local time (then *tm and *utc_offset are unchanged).
bool LocalTime(std::time_t t, std::tm* tm, long* utc_offset);

// Fills buf with n bytes from the kernel's cryptographically secure random
// source, waiting until it is seeded. Returns 0, or the errno value of the
// failure.
int SecureRandom(void* buf, std::size_t n);

}  // namespace port
