# macOS from Debian, with clang and ld64.lld (packages clang, lld), no Apple SDK: one slice
# of the module per build, included by the slice's own toolchain file (x86_64-apple-darwin.cmake,
# arm64-apple-darwin.cmake), which sets the target and where glibc's and libstdc++'s
# machine headers are (mireline_glibc_include, mireline_libstdcxx_machine). This build
# checks the module file; the Linux build runs the module's code through the test host's
# Mach-O loader (MIRELINE_MACOS_BUNDLE).
# On a Mac, configure without these files: Apple's toolchain and SDK take their place.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_CXX_COMPILER clang++)
find_program(MIRELINE_LD64 NAMES ld64.lld ld64.lld-14 REQUIRED)
find_program(CMAKE_AR NAMES llvm-ar llvm-ar-14 REQUIRED)
find_program(CMAKE_RANLIB NAMES llvm-ranlib llvm-ranlib-14 REQUIRED)

# The SDK's place is taken by a stub of the system library listing just what the module
# uses, so the link still proves that every symbol resolves there and nowhere else.
cmake_path(SET CMAKE_OSX_SYSROOT NORMALIZE ${CMAKE_CURRENT_LIST_DIR}/../macos-sysroot)

# Declarations come from Debian's libstdc++ and glibc headers (header-only use: nothing of
# libstdc++ is linked), which the module's few C library calls (dladdr, realpath,
# sched_yield, string functions, malloc, exp, log) share with Apple's.
# _GNU_SOURCE shows them as g++ would (Dl_info is a GNU extension there); clang's Apple
# targets predefine __nonnull, which glibc wants for a macro of its own; the prelude
# mends the one header whose declarations assume Linux symbol names, and binds realpath
# to realpath$DARWIN_EXTSN as Apple's headers do; every other call binds to its plain C
# name, as in a native build.
file(GLOB libstdcxx_dirs LIST_DIRECTORIES true /usr/include/c++/[0-9]*)
list(SORT libstdcxx_dirs COMPARE NATURAL ORDER DESCENDING)
list(GET libstdcxx_dirs 0 libstdcxx)
get_filename_component(libstdcxx_version ${libstdcxx} NAME)
string(JOIN " " CMAKE_CXX_FLAGS_INIT
  -nostdinc++ -isystem ${libstdcxx} -isystem ${mireline_libstdcxx_machine}/${libstdcxx_version}${mireline_libstdcxx_machine_suffix}
  -idirafter ${mireline_glibc_include} -idirafter /usr/include
  -D_GNU_SOURCE -U__nonnull -include ${CMAKE_OSX_SYSROOT}/debian-headers.h)
# -mlinker-version: clang passes -platform_version, the only form ld64.lld reads. Link lines
# repeat the compile flags, where -nostdinc++ has nothing to do.
set(CMAKE_MODULE_LINKER_FLAGS_INIT
    "-fuse-ld=${MIRELINE_LD64} -mlinker-version=711 -Wno-unused-command-line-argument")
# Compiler checks cannot link an executable without a C++ library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
