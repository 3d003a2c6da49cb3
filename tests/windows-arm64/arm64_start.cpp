// The entry point of the ARM64 Windows test programs, which link no C runtime start-up
// code: the command line split, the program's own name dropped, the status given back.
#include "arm64_host.h"

extern "C" void arm64ProgramStart() {
    const arm64host::Arguments args = arm64host::commandLine();
    ExitProcess(static_cast<UINT>(arm64Main(args.count > 0 ? args.count - 1 : 0, args.at + 1)));
}
