# Windows on ARM64 from Debian, which has no aarch64 mingw-w64: clang and lld (packages
# clang, lld, llvm) against mingw-w64's headers and, header-only, the C++ headers of
# Debian's x86-64 mingw g++. No C or C++ runtime is linked: the import libraries of the
# system DLLs come from cmake/windows-arm64/*.def through llvm-dlltool, and the few pieces
# a compiler runtime would give are in cmake/windows-arm64/runtime.S.
# Programs run under Debian's arm64 Wine under qemu-aarch64 (tools/fetch-wine-arm64).
#   cmake -S . -B out/windows-arm64 --toolchain cmake/toolchains/aarch64-w64-windows.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ARM64)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_ASM_COMPILER clang)
set(CMAKE_C_COMPILER_TARGET aarch64-w64-windows-gnu)
set(CMAKE_CXX_COMPILER_TARGET aarch64-w64-windows-gnu)
set(CMAKE_ASM_COMPILER_TARGET aarch64-w64-windows-gnu)
find_program(CMAKE_AR NAMES llvm-ar llvm-ar-14 REQUIRED)
find_program(CMAKE_RANLIB NAMES llvm-ranlib llvm-ranlib-14 REQUIRED)
find_program(CMAKE_OBJDUMP NAMES llvm-objdump llvm-objdump-14 REQUIRED)
find_program(MIRELINE_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
find_program(MIRELINE_READOBJ NAMES llvm-readobj llvm-readobj-14 REQUIRED)

file(GLOB mingw_libstdcxx LIST_DIRECTORIES true /usr/lib/gcc/x86_64-w64-mingw32/*-posix/include/c++)
list(SORT mingw_libstdcxx COMPARE NATURAL ORDER DESCENDING)
list(GET mingw_libstdcxx 0 mingw_libstdcxx)
# Every function gets unwind data: clang-14 gives C functions and non-throwing C++ ones
# none otherwise, and an exception dispatched through such a frame (an access violation)
# never reaches a handler.
set(mireline_arm64_flags -funwind-tables -isystem /usr/x86_64-w64-mingw32/include)
string(JOIN " " CMAKE_C_FLAGS_INIT ${mireline_arm64_flags})
string(JOIN " " CMAKE_CXX_FLAGS_INIT -nostdinc++ -isystem ${mingw_libstdcxx}
  -isystem ${mingw_libstdcxx}/x86_64-w64-mingw32 ${mireline_arm64_flags})
# lld in its mingw mode; nothing of mingw-w64's own libraries or start files, which Debian
# has for x86 only. The targets name their import libraries and entry points.
foreach(kind EXE SHARED MODULE)
  # Link lines repeat the compile flags, where -nostdinc++ has nothing to do.
  set(CMAKE_${kind}_LINKER_FLAGS_INIT
      "-fuse-ld=lld -nostdlib -Wl,--dynamicbase,--high-entropy-va,--nxcompat -Wno-unused-command-line-argument")
endforeach()
set(CMAKE_C_STANDARD_LIBRARIES "")
set(CMAKE_CXX_STANDARD_LIBRARIES "")
# Compiler checks cannot link a program before the import libraries exist.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# ctest runs every program through the arm64 Wine that tools/fetch-wine-arm64 unpacked,
# in a prefix of this build tree's own.
cmake_path(SET mireline_wine_arm64_default NORMALIZE ${CMAKE_CURRENT_LIST_DIR}/../../out/wine-arm64)
set(MIRELINE_WINE_ARM64 ${mireline_wine_arm64_default} CACHE PATH "The arm64 Wine of tools/fetch-wine-arm64")
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../wine-arm64-run ${MIRELINE_WINE_ARM64}
    ${CMAKE_BINARY_DIR}/wine-prefix)
