// A stand-in for a module that crashes in its own code, for crash_triage_test.py: the
// write goes to wherever the caller points, so a null pointer faults inside this library.
extern "C" __attribute__((visibility("default"))) void crash_fixture_write(volatile int* where) { *where = 1; }
