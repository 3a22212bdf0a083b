# The Wine set-up shared by the MinGW-w64 toolchain files: the loader given in
# CONVERTER_WINE_NAMES (searched in Debian's /usr/lib/wine first, where its
# loaders live off the PATH) becomes the emulator that runs the test programs,
# in a prefix of its own below the build folder (CONVERTER_WINE_ARCH: win32 or
# win64), without Wine's debug chatter and without the .NET and Gecko
# installers that a new prefix would otherwise offer. tests/CMakeLists.txt sets
# the environment for every test, creates the prefix and starts its server
# once, before them (wine_session.py), and ends the server after them.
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
  get_filename_component(wine_folder ${CONVERTER_WINE} DIRECTORY)
  find_program(CONVERTER_WINESERVER NAMES wineserver PATHS ${wine_folder} NO_DEFAULT_PATH
               DOC "The Wine server of the test programs' session")
  find_program(CONVERTER_WINESERVER NAMES wineserver)
  set(CONVERTER_EMULATOR_SETUP
      ${CMAKE_CURRENT_LIST_DIR}/wine_session.py start ${CONVERTER_WINE} ${CONVERTER_WINESERVER})
  set(CONVERTER_EMULATOR_CLEANUP
      ${CMAKE_CURRENT_LIST_DIR}/wine_session.py stop ${CONVERTER_WINE} ${CONVERTER_WINESERVER})
endif()
# Whether Wine is there and starts is asked only where tests are built
# (tests/CMakeLists.txt): a build without tests, such as the release
# package's, needs no Wine and warns of none.
