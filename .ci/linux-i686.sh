#!/usr/bin/env bash
# The 32-bit side of CI on Linux, called by .ci/run: builds the tool and its
# tests as 32-bit Linux programs (preset linux-i686-test: 32-bit pointers and
# sizes as in the shipped Windows program) and runs the unit tests, the
# allocation-failure tests and the end-to-end suite, natively where the
# kernel starts 32-bit programs, else emulated by qemu, registered for this
# script's run where none is (needs root). Installs nothing: .ci/run installs
# g++-multilib, the GoogleTest sources and qemu.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset linux-i686-test
cmake --build --preset linux-i686-test
trap 'bash .ci/ia32.sh disable' EXIT
if ! way=$(bash .ci/ia32.sh enable); then
  echo "SKIPPED the 32-bit Linux tests: 32-bit programs cannot start here ($way)"
  exit 0
fi
echo "32-bit Linux tests: $way"
python3 .ci/test_results.py run build/linux-i686-test --preset linux-i686-test
