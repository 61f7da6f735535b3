// libcurl brings in GnuTLS as a dependency of one of its own dependencies
// (the RTMP library), for protocols that pemblet never enables. GnuTLS
// initialises itself from a constructor as soon as it is loaded: it sets up
// its algorithm tables and touches about 0.7 MB of pages that this program
// never uses again. It asks this overridable hook first; saying "skip" only
// leaves that initialisation to an explicit gnutls_global_init, which the
// RTMP library makes before any use of its own. Exported from the executable
// (see CMakeLists.txt) so that the shared library sees it.
extern "C" int _gnutls_global_init_skip() { return 1; }
