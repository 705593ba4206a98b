# The protections that Debian's hardening=+all and Fedora's default flags build every package with,
# each where the compiler and linker take it, so that a build with another or an older toolchain
# still works. They are put before the flags of the user or the distribution (CXXFLAGS, LDFLAGS,
# CMAKE_CXX_FLAGS, CMAKE_EXE_LINKER_FLAGS), which come later on the command line and so win.
# MSVC keeps its own defaults, /GS among them.
#
# Measured on an AMD EPYC, paired against the plain build, whole runs at n = 30 took the same time
# within the noise: the listing's hot loops store through pointers whose bounds the compiler
# cannot know, so fortified calls there stay plain stores.
option(SEQUENCE_LISTER_HARDENING "Build with the distributions' hardening flags" ON)
if(NOT SEQUENCE_LISTER_HARDENING OR MSVC)
  return()
endif()

include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)
include(CheckPIESupported)

set(hardening_compile "")
set(hardening_link "")
# Adds each compiler flag that the compiler takes beside those added before it.
macro(harden_compile)
  foreach(flag ${ARGN})
    string(MAKE_C_IDENTIFIER "HARDENING_${flag}" known)
    set(CMAKE_REQUIRED_FLAGS "${hardening_compile}")
    check_cxx_compiler_flag(${flag} ${known})
    unset(CMAKE_REQUIRED_FLAGS)
    if(${known})
      string(APPEND hardening_compile " ${flag}")
    endif()
  endforeach()
endmacro()

harden_compile(-Wformat -Werror=format-security)
# On Windows the executable has ASLR, high entropy and DEP from the linker already. The stack
# protector is left out there: MinGW-w64 10 links it from libssp, whose canary comes from
# CryptAcquireContext in ADVAPI32.dll, and under Wine on an AMD EPYC that took a program's start
# from 35 ms to 72 ms (9 pairs), twice what listing n = 20 takes. The rest below is for ELF
# systems.
if(NOT WIN32)
  harden_compile(-fstack-protector-strong -fstack-clash-protection)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86)$")
    harden_compile(-fcf-protection)
  endif()

  # Fortified calls need optimisation, so a Debug build goes without them; and a build whose flags
  # set their level keeps that level. Level 3 checks sizes known only at run time too, where the
  # compiler can work them out.
  check_cxx_source_compiles([[
    #if !defined(__has_builtin) || !__has_builtin(__builtin_dynamic_object_size)
    #error no dynamic object sizes
    #endif
    int main() {}]] HARDENING_DYNAMIC_OBJECT_SIZE)
  if(HARDENING_DYNAMIC_OBJECT_SIZE)
    set(fortify_level 3)
  else()
    set(fortify_level 2)
  endif()
  # Undefined first: some compilers define it themselves, and a second definition is a warning.
  foreach(config RELEASE RELWITHDEBINFO MINSIZEREL)
    if(NOT "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${config}}" MATCHES "_FORTIFY_SOURCE")
      set(CMAKE_CXX_FLAGS_${config}
          "-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=${fortify_level} ${CMAKE_CXX_FLAGS_${config}}")
    endif()
  endforeach()

  # Relocations made read-only once the program is loaded, all of them bound then.
  if(NOT APPLE)
    foreach(flag -Wl,-z,relro -Wl,-z,now)
      string(MAKE_C_IDENTIFIER "HARDENING_${flag}" known)
      check_linker_flag(CXX ${flag} ${known})
      if(${known})
        string(APPEND hardening_link " ${flag}")
      endif()
    endforeach()
  endif()
endif()

string(STRIP "${hardening_compile}" hardening_compile)
string(STRIP "${hardening_link}" hardening_link)
set(CMAKE_CXX_FLAGS "${hardening_compile} ${CMAKE_CXX_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS "${hardening_link} ${CMAKE_EXE_LINKER_FLAGS}")

# A position-independent executable, where the toolchain makes one, so that it loads anywhere.
check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
