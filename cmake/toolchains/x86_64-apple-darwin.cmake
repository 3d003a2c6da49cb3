# The macOS module's x86-64 slice, from Debian (see apple-darwin.cmake).
#   cmake -S . -B out/macos --toolchain cmake/toolchains/x86_64-apple-darwin.cmake
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_OSX_ARCHITECTURES x86_64)
set(CMAKE_CXX_COMPILER_TARGET x86_64-apple-darwin)
set(mireline_glibc_include /usr/include/x86_64-linux-gnu)
set(mireline_libstdcxx_machine /usr/include/x86_64-linux-gnu/c++)
include(${CMAKE_CURRENT_LIST_DIR}/apple-darwin.cmake)
