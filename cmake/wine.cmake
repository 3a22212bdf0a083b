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
  # A kernel without 32-bit emulation starts no 32-bit loader at all.
  execute_process(COMMAND ${CONVERTER_WINE} --version RESULT_VARIABLE wine_status
                  OUTPUT_QUIET ERROR_VARIABLE wine_error)
  if(NOT wine_status EQUAL 0)
    message(WARNING "${CONVERTER_WINE} cannot start here (${wine_status}: ${wine_error}); "
                    "the tests of this build cannot run on this machine")
  endif()
else()
  message(WARNING "Wine (${CONVERTER_WINE_NAMES}) not found: the tests cannot run")
endif()
