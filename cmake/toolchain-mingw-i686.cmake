# Cross-compiles for 32-bit Windows with MinGW-w64 (posix thread model, so
# that std::thread and std::mutex work), as Debian's g++-mingw-w64-i686 has it.
# This is the program that ships; its tests run under 32-bit Wine
# (Debian's wine32:i386), whose loader is /usr/lib/wine/wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CONVERTER_WINE_NAMES wine)
set(CONVERTER_WINE_ARCH win32)
include(${CMAKE_CURRENT_LIST_DIR}/wine.cmake)
