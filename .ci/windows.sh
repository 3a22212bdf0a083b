#!/usr/bin/env bash
# The Windows side of CI, called by .ci/run after the Linux suites: builds
# the shipped 32-bit program, the same program with its tests, and the 64-bit
# build; checks that the tested 32-bit program is byte for byte the one that
# ships, that both programs import nothing but Windows' own DLLs and carry
# their version resource and manifest, and that the 32-bit one is
# large-address-aware; runs the shipped program under 32-bit Wine, and the
# unit tests and the end-to-end suite of both builds under Wine, with every
# skipped case and its reason; and builds the release ZIP twice, checking
# that both are the same bytes and that the program in it is the tested one
# (sha256 of both printed). Installs nothing:
# .ci/run installs the MinGW-w64 compilers, Wine, qemu and the GoogleTest
# sources. Where the kernel starts no 32-bit program, qemu is registered for
# the 32-bit part (needs root) and removed again after it.
set -euo pipefail
cd "$(dirname "$0")/.."

x64=build/mingw-x64
i686=build/mingw-i686
i686_test=build/mingw-i686-test
linux32=build/linux-i686-test
exe=olvex_converter_datev_lodas.exe
results() { python3 .ci/test_results.py "$@"; }
seconds() { echo "$((SECONDS - $1)) s"; }

echo "==== 32-bit Windows program, as it ships and with its tests"
cmake --preset mingw-i686
# The shipped program and its release ZIP; the ZIP is made once more at the
# end, minutes later, from the tested build (see "Release package").
cmake --build --preset mingw-i686-package
cmake --preset mingw-i686-test
cmake --build --preset mingw-i686-test
version=$(results cache "$i686" CMAKE_PROJECT_VERSION)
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

# Runs every test of one Windows build under its Wine (the unit tests, the
# allocation-failure tests, the end-to-end suite) and prints the counts and
# every skipped case with its reason.
run_suites() {
  local preset=$1 dir=$2 status=0 started=$SECONDS
  echo "==== Tests of $dir under Wine"
  results run "$dir" --preset "$preset" || status=$?
  echo "(the tests of $dir took $(seconds "$started"))"
  if [ "$status" -ne 0 ]; then
    echo "error: tests of $dir failed under Wine (whole output: $dir/Testing/Temporary/LastTest.log)" >&2
    return "$status"
  fi

  # Wine gives a console only to programs started on a terminal, so the
  # console test skips itself under ctest; here it gets a pseudo-terminal.
  if command -v script > /dev/null; then
    echo "==== Console code page test of $dir on a terminal"
    local wine
    wine=$(results cache "$dir" CONVERTER_WINE)
    rm -f "$dir/tests/console-tests.xml"
    (
      cd "$dir/tests"
      WINEPREFIX="$PWD/../wine-prefix" WINEDEBUG=-all \
        script -qec "'$wine' unit_tests.exe --gtest_filter='WindowsConsoleTest.*' \
          --gtest_output=xml:console-tests.xml" /dev/null > /dev/null
    )
    results gtest "$dir/tests/console-tests.xml"
  fi
}

# The shipped program on the example folder with one sparse file of more
# than 4 GiB beside it, under 32-bit Wine in a win32 prefix of its own: it
# must skip that file with its Warn line and merge the rest exactly as the
# 32-bit Linux program does (the same code, another system layer).
run_shipped_program() {
  local wine=$1 work=$i686/shipped-run root=$PWD started attempt
  local wineserver
  wineserver=$(dirname "$wine")/wineserver
  echo "==== The shipped program on the example folder under 32-bit Wine"
  if [ ! -x "$linux32/olvex_converter_datev_lodas" ]; then
    cmake --preset linux-i686-test > /dev/null
    cmake --build --preset linux-i686-test --target olvex_converter_datev_lodas
  fi
  rm -rf "$work"
  mkdir -p "$work/linux"
  copy_example "$work/linux"
  (cd "$work/linux" && "$root/$linux32/olvex_converter_datev_lodas" > /dev/null)

  export WINEPREFIX=$root/$work/wine-prefix WINEARCH=win32 WINEDEBUG=-all
  # Wine's set-up of a prefix (wineboot: a dozen processes, registry, fonts,
  # services) takes a quarter of an hour emulated and its processes crash at
  # times, leaving the set-up hanging. The program imports KERNEL32 and
  # msvcrt alone and needs none of it: a prefix whose system folder holds
  # Wine's own 32-bit modules, with wineboot switched off, runs it.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;wineboot.exe=d"
  make_minimal_prefix "$WINEPREFIX"
  # Wine's own code dies at times under emulation: a second try, said so.
  for attempt in 1 2; do
    rm -rf "$work/windows"
    mkdir -p "$work/windows"
    copy_example "$work/windows"
    started=$SECONDS
    if (cd "$work/windows" && timeout 900 "$wine" "$root/$i686/$exe" > /dev/null) &&
      wait_for_wine "$wineserver"; then
      echo "(the program ran in $(seconds "$started"), Wine's start included)"
      break
    fi
    "$wineserver" -k 2> /dev/null || true
    if [ "$attempt" = 2 ]; then
      echo "error: the shipped program failed twice under 32-bit Wine" >&2
      return 1
    fi
    echo "(the first try under 32-bit Wine failed after $(seconds "$started"); trying once more)"
  done
  unset WINEPREFIX WINEARCH WINEDEBUG WINEDLLOVERRIDES
  local warn="    Error while reading file, skipping it: Custom { kind: OutOfMemory, error: "
  warn+="\"not enough memory to read a file of $(((4 << 30) + 15)) bytes\" }"
  results compare "$work/linux" "$work/windows" --log-line "$warn"
}

# The example folder and, beside it, the header of a group of its own, then
# holes up to 4 GiB + 15 bytes: no 32-bit program can hold that file.
copy_example() {
  cp -r examples/. "$1"
  printf '[Allgemein]\r\nBeraterNr=1234567\r\nMandantenNr=00099\r\n' > "$1/riesig.txt"
  truncate -s $(((4 << 30) + 15)) "$1/riesig.txt"
}

# A win32 prefix without Wine's set-up: the drive and a system folder of
# links to the 32-bit Windows modules Wine installed.
make_minimal_prefix() {
  local prefix=$1 modules="" candidate
  for candidate in /usr/lib/i386-linux-gnu/wine/i386-windows /usr/lib32/wine/i386-windows \
    /usr/lib/wine/i386-windows; do
    if [ -f "$candidate/kernel32.dll" ]; then
      modules=$candidate
      break
    fi
  done
  if [ -z "$modules" ]; then
    echo "error: Wine's 32-bit Windows modules (i386-windows/kernel32.dll) not found" >&2
    return 1
  fi
  rm -rf "$prefix"
  mkdir -p "$prefix/drive_c/windows/system32"
  ln -s "$modules"/* "$prefix/drive_c/windows/system32/"
}

# Waits for the end of every process of the Wine session in WINEPREFIX; ends
# them after 15 minutes, should one hang under emulation.
wait_for_wine() {
  local wineserver=$1
  if ! timeout 900 "$wineserver" -w; then
    echo "error: Wine's processes in $WINEPREFIX did not end within 15 minutes" >&2
    "$wineserver" -k || true
    return 1
  fi
}

# The 64-bit suites run on every machine of this kind, also where no 32-bit
# program can, and there the Windows API takes 64-bit sizes and handles. They
# run before emulation is switched on: emulated, the 32-bit half of the
# 64-bit prefix's set-up would take a quarter of an hour.
run_suites mingw-x64 "$x64"

# 32-bit programs start natively on some machines of this kind, on others
# only emulated by qemu (registered for this part where none is) or not at
# all. Emulated, a Wine process takes a minute or more to start and Wine's
# own code dies at times, so only the shipped program's short run is made.
wine32=$(results cache "$i686_test" CONVERTER_WINE)
trap 'bash .ci/ia32.sh disable' EXIT
if ! way=$(bash .ci/ia32.sh enable); then
  echo "SKIPPED every 32-bit Windows run: 32-bit programs cannot start here ($way)"
  dmesg 2> /dev/null | grep -i "32-bit emulation" | tail -1 | sed 's/^/  kernel: /' || true
elif [ "$way" = native ]; then
  echo "32-bit Windows runs: native (the kernel starts 32-bit programs)"
  run_suites mingw-i686-test "$i686_test"
  run_shipped_program "$wine32"
else
  echo "32-bit Windows runs: $way"
  echo "SKIPPED the 32-bit Windows unit tests, allocation-failure tests and end-to-end" \
    "suite: 32-bit programs run $way here, where a Wine process takes a minute or more" \
    "to start and Wine's own code dies at times; the shipped program runs on the" \
    "example folder instead"
  # Wine needs its fixed address ranges inside the emulated address space.
  QEMU_RESERVED_VA=0xffff0000 run_shipped_program "$wine32"
fi
bash .ci/ia32.sh disable

echo "==== Release package"
# Made again from the tested program's build, in its own folder and minutes
# after the first: the same bytes, as nothing of a build's time or place
# goes into the ZIP. Unpacked, its program is the tested one, byte for byte.
package=olvex_converter_datev_lodas-$version-win32.zip
cmake --build --preset mingw-i686-test --target release_zip
sha256sum "$i686/$package" "$i686_test/$package"
if ! cmp "$i686/$package" "$i686_test/$package"; then
  echo "error: two release ZIPs of the same sources differ" >&2
  exit 1
fi
echo "the two release ZIPs are the same bytes"
results package "$i686/$package" "$i686_test/$exe" LIESMICH.txt
