// Linked into every window test program (once: a second definition would
// clash). Fontconfig keeps its caches until the process ends; that is not
// ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }
