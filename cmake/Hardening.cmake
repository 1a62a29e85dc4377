# Debian's usual hardening for every program, its libraries and its tests, as far as the
# toolchain has it: position-independent executables, read-only relocations bound at
# start (ELF only; Windows has its own equivalents on by default), fortified C library
# calls and stack protection. The port helper holds a capability, so it above all needs them.
include(CheckCXXCompilerFlag)

if(MSVC)
  return()
endif()

check_cxx_compiler_flag(-fstack-protector-strong LINKVANE_HAS_STACK_PROTECTOR_STRONG)
if(LINKVANE_HAS_STACK_PROTECTOR_STRONG)
  add_compile_options(-fstack-protector-strong)
  # On link too: mingw-w64 takes its guard from libssp, which the flag brings in.
  add_link_options(-fstack-protector-strong)
endif()

# Fortified calls exist only where the compiler optimises, and a sanitizer checks the plain
# calls itself; a fortify level the compiler already sets is replaced, not redefined.
if(NOT LINKVANE_SANITIZE)
  set(linkvane_optimising $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)
  add_compile_options($<${linkvane_optimising}:-U_FORTIFY_SOURCE> $<${linkvane_optimising}:-D_FORTIFY_SOURCE=2>)
endif()

if(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
