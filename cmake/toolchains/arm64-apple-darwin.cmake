# The macOS module's arm64 slice, for Apple silicon, from Debian (see apple-darwin.cmake).
# tools/macos-universal joins it with the x86-64 slice into the bundle's one file.
#   cmake -S . -B out/macos-arm64 --toolchain cmake/toolchains/arm64-apple-darwin.cmake
set(CMAKE_SYSTEM_PROCESSOR arm64)
set(CMAKE_OSX_ARCHITECTURES arm64)
set(CMAKE_CXX_COMPILER_TARGET arm64-apple-darwin)
# glibc's headers describe the machine in bits/ (word size, va_list, atomics): the arm64
# slice is compiled against the aarch64 ones of the cross C library.
set(mireline_glibc_include /usr/aarch64-linux-gnu/include)
set(mireline_libstdcxx_machine /usr/aarch64-linux-gnu/include/c++)
set(mireline_libstdcxx_machine_suffix /aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/apple-darwin.cmake)
