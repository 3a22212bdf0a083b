#!/usr/bin/env bash
# The fuzz target for a bounded time, called by .ci/run: builds
# fuzz_lodas_sections with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer (fuzz/CMakeLists.txt) and runs it for
# FUZZ_SECONDS (60 unless set) through run_fuzz_lodas_sections, seeded with
# the project's LODAS files and the real samples beside the source tree,
# in a corpus folder of its own under /tmp, never in the repository. A
# crash, a leak or an input slower than the target's time-out fails CI,
# and the input that did it is printed in base64 (base64 -d gives it back;
# `fuzz_lodas_sections FILE` runs it once). Installs nothing: .ci/run
# installs clang and its runtimes.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
work=$(mktemp -d /tmp/olvex-fuzz.XXXXXX)
trap 'rm -rf "$work"' EXIT

cmake -S . -B build/ci-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCONVERTER_FUZZ=ON -DCONVERTER_TESTS=OFF \
  -DCONVERTER_FUZZ_SECONDS="$seconds" -DCONVERTER_FUZZ_WORK_DIR="$work"
cmake --build build/ci-fuzz --target fuzz_lodas_sections
status=0
cmake --build build/ci-fuzz --target run_fuzz_lodas_sections || status=$?
echo "seed and working corpus: $(find "$work/corpus" -type f | wc -l) files"
shopt -s nullglob
found=("$work"/artifacts/*)
for artifact in "${found[@]}"; do
  echo "==== $(basename "$artifact") ($(wc -c < "$artifact") bytes), in base64:"
  base64 < "$artifact"
done
if [ "$status" -ne 0 ] || [ "${#found[@]}" -gt 0 ]; then
  echo "error: the fuzz target failed (status $status, ${#found[@]} inputs kept)" >&2
  exit 1
fi
