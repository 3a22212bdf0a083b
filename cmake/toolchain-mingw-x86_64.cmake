# Cross-compiles for 64-bit Windows with MinGW-w64 (posix thread model, as
# Debian's g++-mingw-w64-x86-64 has it). Its tests run under 64-bit Wine
# (Debian's wine64), whose loader is /usr/lib/wine/wine64; /usr/bin/wine
# prefers a 32-bit loader when one is installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CONVERTER_WINE_NAMES wine64 wine)
set(CONVERTER_WINE_ARCH win64)
include(${CMAKE_CURRENT_LIST_DIR}/wine.cmake)
