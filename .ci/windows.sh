#!/usr/bin/env bash
# The Windows side of CI, called by .ci/run after the Linux suites: builds
# the shipped 32-bit program, the same program with its tests, and the 64-bit
# build; checks that the tested 32-bit program is byte for byte the one that
# ships, that both programs import nothing but Windows' own DLLs and carry
# their version resource and manifest, and that the 32-bit one is
# large-address-aware; runs the unit tests and the end-to-end suite of both
# under Wine (32-bit Wine in a win32 prefix for the 32-bit program) with
# every skipped case and its reason; and builds the release ZIP. Installs
# nothing: .ci/run installs the MinGW-w64 compilers, Wine and the GoogleTest
# sources.
set -euo pipefail
cd "$(dirname "$0")/.."

x64=build/mingw-x64
i686=build/mingw-i686
i686_test=build/mingw-i686-test
exe=olvex_converter_datev_lodas.exe

echo "==== 32-bit Windows program, as it ships and with its tests"
cmake --preset mingw-i686
cmake --build --preset mingw-i686
cmake --preset mingw-i686-test
cmake --build --preset mingw-i686-test
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$i686/CMakeCache.txt")
# The same sources and flags give the same bytes (no link time stamp): the
# program the tests run is the one in the release ZIP.
if ! cmp "$i686/$exe" "$i686_test/$exe"; then
  echo "error: the tested 32-bit program differs from the shipped one" >&2
  exit 1
fi
echo "$i686_test/$exe is byte for byte $i686/$exe"

echo "==== 64-bit Windows program and unit tests"
cmake --preset mingw-x64
cmake --build --preset mingw-x64

echo "==== DLL imports, resources, address space"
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
python3 .ci/check_resources.py "$i686/$exe" "$version"
python3 .ci/check_resources.py "$x64/$exe" "$version"
headers=$(i686-w64-mingw32-objdump -p "$i686/$exe")
if ! grep -q "large address aware" <<< "$headers"; then
  echo "error: $i686/$exe is not large-address-aware" >&2
  exit 1
fi
echo "$i686/$exe is large-address-aware"

# Runs the unit tests and the end-to-end suite of one Windows build under
# its Wine, printing the counts and every skipped case with its reason.
run_suites() {
  local preset=$1 dir=$2 status=0
  local log="$dir/Testing/Temporary/LastTest.log"

  echo "==== Unit tests of $dir under Wine"
  ctest --preset "$preset" -R '^unit_tests$' || status=$?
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
    echo "error: unit tests of $dir failed under Wine (whole output: $log)" >&2
    return "$status"
  fi

  echo "==== End-to-end suite of $dir under Wine"
  ctest --preset "$preset" -R '^end_to_end$' || status=$?
  # The suite ends with "SKIPPED <case>: <reason>" for each skipped case, its
  # time and its counts.
  echo "Skipped, with the reason each case gives:"
  grep '^SKIPPED ' "$log" | sed 's/^SKIPPED /  /' || echo "  none"
  grep -E '^(memory cases bounded by .*|took [0-9.]+ s|e2e: [0-9]+ passed, [0-9]+ failed, [0-9]+ skipped)$' "$log" || true
  if [ "$status" -ne 0 ]; then
    echo "error: the end-to-end suite of $dir failed under Wine (whole output: $log)" >&2
    return "$status"
  fi

  # Wine gives a console only to programs started on a terminal, so the
  # console test skips itself under ctest; here it gets a pseudo-terminal.
  if command -v script > /dev/null; then
    echo "==== Console code page test of $dir on a terminal"
    local wine
    wine=$(sed -n 's/^CONVERTER_WINE:FILEPATH=//p' "$dir/CMakeCache.txt")
    rm -f "$dir/tests/console-tests.xml"
    (
      cd "$dir/tests"
      WINEPREFIX="$PWD/../wine-prefix" WINEDEBUG=-all \
        script -qec "'$wine' unit_tests.exe --gtest_filter='WindowsConsoleTest.*' \
          --gtest_output=xml:console-tests.xml" /dev/null > /dev/null
    )
    python3 - "$dir/tests/console-tests.xml" << 'EOF'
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
}

# 32-bit programs need a kernel that runs them: on some virtual machines of
# this kind 32-bit emulation is switched off, and then no 32-bit program
# starts at all. The 32-bit suites are then skipped, loudly, with the reason;
# the 64-bit suites below still run every case on the shared code.
wine32=$(sed -n 's/^CONVERTER_WINE:FILEPATH=//p' "$i686_test/CMakeCache.txt")
if probe=$("$wine32" --version 2>&1); then
  run_suites mingw-i686-test "$i686_test"
else
  echo "SKIPPED the 32-bit suites: 32-bit Wine ($wine32) cannot start here: ${probe:-no output}"
  dmesg 2> /dev/null | grep -i "32-bit emulation" | tail -1 | sed 's/^/  kernel: /' || true
fi
# The 64-bit run stays: it runs on every machine of this kind, also where no
# 32-bit program can, and there the Windows API takes 64-bit sizes and handles.
run_suites mingw-x64 "$x64"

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
