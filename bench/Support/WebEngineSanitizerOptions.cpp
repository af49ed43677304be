// Linked into the benchmarks that open a real Qt WebEngine, for their runs in a sanitized
// build, as the WebEngine tests run. Chromium frees some of its own objects through a base
// type of another size and keeps some allocations until the process ends: faults of the
// system's library, not ours.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt6WebEngineCore.so\nleak:libfontconfig.so\nleak:libnss3.so\nleak:libpulse.so\n";
}
