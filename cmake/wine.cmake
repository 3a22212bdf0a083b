# The Wine set-up shared by the MinGW-w64 toolchain files: the loader given in
# CONVERTER_WINE_NAMES (searched in Debian's /usr/lib/wine first, where its
# loaders live off the PATH) becomes the emulator that runs the test programs,
# in a prefix of its own below the build folder (CONVERTER_WINE_ARCH: win32 or
# win64), without Wine's debug chatter and without the .NET and Gecko
# installers that a new prefix would otherwise offer. tests/CMakeLists.txt sets
# the environment for every test and creates the prefix once, before them.
find_program(CONVERTER_WINE NAMES ${CONVERTER_WINE_NAMES} PATHS /usr/lib/wine NO_DEFAULT_PATH
             DOC "The Wine loader that runs the test programs")
find_program(CONVERTER_WINE NAMES ${CONVERTER_WINE_NAMES})
if(CONVERTER_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CONVERTER_WINE})
  set(CONVERTER_EMULATOR_ENVIRONMENT
      "WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix"
      "WINEARCH=${CONVERTER_WINE_ARCH}"
      "WINEDEBUG=-all"
      "WINEDLLOVERRIDES=mscoree,mshtml=")
  set(CONVERTER_EMULATOR_SETUP ${CONVERTER_WINE} wineboot --init)
endif()
# Whether Wine is there and starts is asked only where tests are built
# (tests/CMakeLists.txt): a build without tests, such as the release
# package's, needs no Wine and warns of none.
