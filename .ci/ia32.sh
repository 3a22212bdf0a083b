#!/usr/bin/env bash
# How 32-bit x86 programs (the 32-bit Linux build, 32-bit Wine) start on this
# machine. Some kernels of the project's machines start none ("IA-32
# emulation off": Exec format error); qemu's user-mode emulator, registered
# with binfmt_misc, then runs them. A registered emulator comes before the
# kernel's own loader, so where one is registered every 32-bit program runs
# emulated, even on a kernel that could start it.
#
#   ia32.sh way     prints "native", "emulated by EMULATOR" or "none: REASON"
#                   (exit status 1 for none)
#   ia32.sh enable  the same, after registering qemu-i386 (as root, from
#                   Debian's qemu-user-static) where no 32-bit program starts
#                   and no qemu-i386 entry exists yet
#   ia32.sh disable removes the qemu-i386 entry if `enable` made it
# CI enables emulation only for its 32-bit steps: registered, it would also
# run the 32-bit half of every 64-bit Wine prefix's set-up (WoW64), which
# otherwise fails at once and harmlessly, for a quarter of an hour.
# Needs the multilib compiler (g++-multilib) for its probe program.
set -euo pipefail
cd "$(dirname "$0")/.."

table=/proc/sys/fs/binfmt_misc
entry=$table/qemu-i386
# Marks an entry `enable` made; gone with the entry at the next boot.
made_here=/run/olvex-ci-qemu-i386
qemu=/usr/bin/qemu-i386-static
probe_dir=$(mktemp -d)
trap 'rm -rf "$probe_dir"' EXIT
probe=$probe_dir/probe
make_probe() { printf 'int main(void) { return 0; }\n' | gcc -m32 -x c -o "$probe" -; }

way() {
  local emulator error
  # The same matching of binfmt_misc entries as the end-to-end suite's.
  emulator=$(python3 -c 'import sys; sys.path.insert(0, "tests/e2e"); import run_e2e
print(run_e2e.binfmt_emulator(sys.argv[1]))' "$probe")
  if [ -n "$emulator" ]; then
    echo "emulated by $emulator"
  elif error=$("$probe" 2>&1); then
    echo "native"
  else
    echo "none: $(tr '\n' ' ' <<< "${error:-the probe program failed}")"
    return 1
  fi
}

case "${1:-}" in
  way)
    make_probe
    way
    ;;
  enable)
    make_probe
    if way > /dev/null || [ -e "$entry" ]; then
      way
      exit
    fi
    if [ "$(id -u)" -ne 0 ] || [ ! -x "$qemu" ]; then
      echo "none: no 32-bit program starts, and registering $qemu needs root and" \
        "qemu-user-static"
      exit 1
    fi
    [ -e "$table/register" ] || mount -t binfmt_misc binfmt_misc "$table"
    # Every i386 ELF program or shared object; F: the emulator is opened
    # now, so that it runs in any mount namespace or root.
    echo ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:'"$qemu"':F' \
      > "$table/register"
    touch "$made_here"
    way
    ;;
  disable)
    if [ -e "$made_here" ]; then
      [ ! -e "$entry" ] || echo -1 > "$entry"
      rm -f "$made_here"
    fi
    ;;
  *)
    sed -n '2,/^set -euo/{/^#/s/^# \{0,1\}//p}' "$0" >&2
    exit 2
    ;;
esac
