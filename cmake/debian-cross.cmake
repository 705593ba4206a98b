# Cross build with Debian's cross compilers, the tests run under qemu-user:
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/debian-cross.cmake \
#         -DDEBIAN_CROSS_TARGET=aarch64 -DSEQUENCE_LISTER_GTEST_SOURCE_DIR=/usr/src/googletest
# Any target with a g++-TARGET-linux-gnu package works the same way (aarch64, s390x, ...).
set(DEBIAN_CROSS_TARGET "" CACHE STRING "The target machine, as Debian's cross compilers name it")
if(NOT DEBIAN_CROSS_TARGET)
  message(FATAL_ERROR "debian-cross.cmake needs -DDEBIAN_CROSS_TARGET=aarch64 (or s390x, ...)")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DEBIAN_CROSS_TARGET)

set(triple ${DEBIAN_CROSS_TARGET}-linux-gnu)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${DEBIAN_CROSS_TARGET})
set(CMAKE_C_COMPILER ${triple}-gcc)
set(CMAKE_CXX_COMPILER ${triple}-g++)
# qemu-user finds the target's loader and libraries under /usr/TRIPLE.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${DEBIAN_CROSS_TARGET} -L /usr/${triple})

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
