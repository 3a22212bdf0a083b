# Cross-compiles for 64-bit Windows with MinGW-w64 (posix thread model, as
# Debian's g++-mingw-w64-x86-64 has it). This build is the one that runs here:
# its programs start under Wine, which serves as the emulator for ctest and
# for the end-to-end runner.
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

# Debian installs the 64-bit loader as /usr/lib/wine/wine64, off the PATH;
# /usr/bin/wine prefers a 32-bit loader when one is installed.
find_program(CONVERTER_WINE NAMES wine64 wine PATHS /usr/lib/wine
             DOC "The Wine loader that runs the 64-bit test programs")
if(CONVERTER_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CONVERTER_WINE})
  # Tests run Wine in a prefix of their own below the build folder, without
  # Wine's debug chatter, and without the .NET and Gecko installers that a
  # new prefix would otherwise offer. tests/CMakeLists.txt sets these for
  # every test and creates the prefix once, before them.
  set(CONVERTER_EMULATOR_ENVIRONMENT
      "WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix"
      "WINEDEBUG=-all"
      "WINEDLLOVERRIDES=mscoree,mshtml=")
  set(CONVERTER_EMULATOR_SETUP ${CONVERTER_WINE} wineboot --init)
else()
  message(WARNING "Wine (wine64) not found: the tests cannot run")
endif()
