#!/usr/bin/env bash
# The Windows side of CI, called by .ci/run after the Linux suites: builds
# the shipped 32-bit program and the 64-bit one, checks that both import
# nothing but Windows' own DLLs, runs the unit tests and the end-to-end
# suite of the 64-bit build under Wine, and builds the release ZIP. Installs
# nothing: .ci/run installs the MinGW-w64 compilers, Wine and the GoogleTest
# sources.
set -euo pipefail
cd "$(dirname "$0")/.."

x64=build/mingw-x64
i686=build/mingw-i686
exe=olvex_converter_datev_lodas.exe

echo "==== 32-bit Windows program"
cmake --preset mingw-i686
cmake --build --preset mingw-i686

echo "==== 64-bit Windows program and unit tests"
cmake --preset mingw-x64
cmake --build --preset mingw-x64

echo "==== DLL imports"
# DLLs that every Windows installation has; anything else (libstdc++-6.dll,
# libgcc_s_*.dll, libwinpthread-1.dll, ...) would have to be shipped along.
system_dll() {
  case "${1,,}" in
    kernel32.dll | kernelbase.dll | ntdll.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-*.dll | \
      advapi32.dll | user32.dll | gdi32.dll | shell32.dll | ole32.dll | oleaut32.dll | \
      ws2_32.dll | bcrypt.dll | crypt32.dll | secur32.dll | userenv.dll | version.dll) return 0 ;;
    *) return 1 ;;
  esac
}
check_imports() {
  local objdump=$1 program=$2 dll foreign=()
  local -a dlls
  mapfile -t dlls < <("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p')
  echo "$program imports: ${dlls[*]:-nothing}"
  if [ "${#dlls[@]}" -eq 0 ]; then
    echo "error: no import table found in $program" >&2
    return 1
  fi
  for dll in "${dlls[@]}"; do system_dll "$dll" || foreign+=("$dll"); done
  if [ "${#foreign[@]}" -gt 0 ]; then
    echo "error: $program needs DLLs that Windows does not have: ${foreign[*]}" >&2
    return 1
  fi
}
check_imports i686-w64-mingw32-objdump "$i686/$exe"
check_imports x86_64-w64-mingw32-objdump "$x64/$exe"

echo "==== Unit tests of the 64-bit program under Wine"
status=0
ctest --preset mingw-x64 -R '^unit_tests$' || status=$?
log="$x64/Testing/Temporary/LastTest.log"
# Wine's C runtime ends the lines of the test program in CR LF.
tr -d '\r' < "$log" | grep -E '^\[(==========|  PASSED  |  FAILED  |  SKIPPED )\] [0-9]+ tests?' || true
echo "Skipped, with the reason each test gives:"
# GoogleTest prints "<file>:<line>: Skipped", the reason, then "[  SKIPPED ] <test>".
tr -d '\r' < "$log" | awk '
  /^\[ RUN      \] / { name = $4; reason = ""; skipping = 0; next }
  / Skipped$/ && name != "" { skipping = 1; next }
  skipping && /^\[  SKIPPED \] / { printf "  %s: %s\n", name, reason; skipping = 0; name = ""; next }
  skipping && NF > 0 { reason = reason (reason == "" ? "" : " ") $0 }
'
if [ "$status" -ne 0 ]; then
  echo "error: unit tests failed under Wine (whole output: $log)" >&2
  exit "$status"
fi

echo "==== End-to-end suite of the 64-bit program under Wine"
status=0
ctest --preset mingw-x64 -R '^end_to_end$' || status=$?
# The suite ends with "SKIPPED <case>: <reason>" for each skipped case, its
# time and its counts.
echo "Skipped, with the reason each case gives:"
grep '^SKIPPED ' "$log" | sed 's/^SKIPPED /  /' || echo "  none"
grep -E '^(took [0-9.]+ s|e2e: [0-9]+ passed, [0-9]+ failed, [0-9]+ skipped)$' "$log" || true
if [ "$status" -ne 0 ]; then
  echo "error: the end-to-end suite failed under Wine (whole output: $log)" >&2
  exit "$status"
fi

# Wine gives a console only to programs started on a terminal, so the
# console test skips itself under ctest; here it gets a pseudo-terminal.
if command -v script > /dev/null; then
  echo "==== Console code page test on a terminal"
  wine=$(sed -n 's/^CONVERTER_WINE:FILEPATH=//p' "$x64/CMakeCache.txt")
  rm -f "$x64/tests/console-tests.xml"
  (
    cd "$x64/tests"
    WINEPREFIX="$PWD/../wine-prefix" WINEDEBUG=-all \
      script -qec "'$wine' unit_tests.exe --gtest_filter='WindowsConsoleTest.*' \
        --gtest_output=xml:console-tests.xml" /dev/null > /dev/null
  )
  python3 - "$x64/tests/console-tests.xml" << 'EOF'
import sys
import xml.etree.ElementTree as tree

cases = list(tree.parse(sys.argv[1]).getroot().iter("testcase"))
bad = [c.get("name") for c in cases if c.find("failure") is not None or c.find("skipped") is not None]
for case in cases:
    print(f"  {case.get('classname')}.{case.get('name')}: {'not passed' if case.get('name') in bad else 'passed'}")
if not cases or bad:
    sys.exit("error: console tests did not all pass on a terminal")
EOF
fi

echo "==== Release package"
cpack --preset mingw-i686
package="$i686/$(sed -n 's/^set(CPACK_PACKAGE_FILE_NAME "\(.*\)")$/\1/p' "$i686/CPackConfig.cmake").zip"
python3 - "$package" "$exe" << 'EOF'
import sys
import zipfile

package, program = sys.argv[1], sys.argv[2]
names = zipfile.ZipFile(package).namelist()
print(f"{package}: {', '.join(names)}")
for wanted in (program, "README.md"):
    if not any(name.rsplit("/", 1)[-1] == wanted for name in names):
        sys.exit(f"error: {wanted} is missing from {package}")
EOF
