// Sanitizer defaults of the test binaries (options in ASAN_OPTIONS add to
// them). Dynamic TLS interception is off: by chance of an address the
// runtime can take a thread's dynamic TLS block for an old glibc's layout
// and crash scanning it in the exit-time leak check ("Tracer caught signal
// 11") after every test passed, so that a binary's layout alone decided the
// result.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
