# Builds for 64-bit Windows with Debian's mingw-w64 (posix threads); CTest runs the test
# programs (each suite's listing of its cases, then the cases) under Wine.
# LINKVANE_WINDOWS_PREFIX names a folder with the Windows OpenSSL and the header-only
# libraries (tools/windows.sh makes it).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LINKVANE_WINDOWS_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${LINKVANE_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(OPENSSL_USE_STATIC_LIBS TRUE)

# The programs run alone: the C++ runtime, winpthread and OpenSSL are linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(LINKVANE_WINE NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(LINKVANE_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${LINKVANE_WINE})
endif()
