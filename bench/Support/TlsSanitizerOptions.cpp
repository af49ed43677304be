// Linked into the benchmarks that speak TLS (the hub's downloads, the remote model's local
// fake), for their runs in a sanitized build, as the tests run. OpenSSL 3 keeps
// random-generator state for each thread that made a TLS context; for the network access
// manager's HTTP thread it is not always freed when the thread ends, and LeakSanitizer
// reports it at exit. Only allocations made inside libcrypto are excused.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcrypto.so\n"; }
