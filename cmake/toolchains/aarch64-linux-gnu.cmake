# Linux aarch64 from Debian: g++-aarch64-linux-gnu with its C library (libc6-dev-arm64-cross),
# and qemu-user to run what the build makes.
#   cmake -S . -B out/aarch64-linux --toolchain cmake/toolchains/aarch64-linux-gnu.cmake
# On an arm64 machine, configure without this file: the native build is the same.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The cross C library lives in /usr/aarch64-linux-gnu; Debian's multiarch folders
# (/usr/lib/aarch64-linux-gnu) hold what an arm64 package such as libbenchmark-dev:arm64
# brings. Host programs (python3, sh, lilv's tools) are the build machine's own.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Debian's architecture-independent headers (LV2's, Google Benchmark's) are in /usr/include,
# searched only after the target's own C library headers. The compiler's own search path
# then holds it, so CMake drops the -isystem /usr/include that imported targets ask for.
set(CMAKE_CXX_FLAGS_INIT "-idirafter /usr/include")

# ctest and test discovery run every aarch64 program through qemu, which finds the dynamic
# loader and the C library under the cross prefix.
find_program(MIRELINE_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${MIRELINE_QEMU_AARCH64} -L /usr/aarch64-linux-gnu)
