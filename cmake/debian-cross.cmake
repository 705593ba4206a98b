# Cross build with Debian's cross compilers, the tests run under qemu-user:
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/debian-cross.cmake \
#         -DDEBIAN_CROSS_TARGET=aarch64 -DSEQUENCE_LISTER_GTEST_SOURCE_DIR=/usr/src/googletest
# Any target with a g++-TRIPLE package works the same way: aarch64, s390x and riscv64 stand for
# TARGET-linux-gnu, and a whole triple names the others, as arm-linux-gnueabihf (armhf) does.
set(DEBIAN_CROSS_TARGET "" CACHE STRING "The target machine, as Debian's cross compilers name it")
if(NOT DEBIAN_CROSS_TARGET)
  message(FATAL_ERROR "debian-cross.cmake needs -DDEBIAN_CROSS_TARGET=aarch64 (or s390x, ...)")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DEBIAN_CROSS_TARGET)

if(DEBIAN_CROSS_TARGET MATCHES "-")
  set(triple ${DEBIAN_CROSS_TARGET})
else()
  set(triple ${DEBIAN_CROSS_TARGET}-linux-gnu)
endif()
string(REGEX REPLACE "-.*" "" processor ${triple})
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${processor})
set(CMAKE_C_COMPILER ${triple}-gcc)
set(CMAKE_CXX_COMPILER ${triple}-g++)
# qemu-user finds the target's loader and libraries under /usr/TRIPLE.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${processor} -L /usr/${triple})

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
