// A tool's standard output is its product (the build redirects it into the bundle), so a
// write that failed there, or on the final flush, must fail the tool.
#pragma once

// Flushes and closes standard output. On failure, prints one line naming the reason to
// standard error and returns false.
bool closeStandardOutput(const char* program);
