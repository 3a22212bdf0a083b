#!/usr/bin/env bash
# No include that is not used: include-what-you-use over every source of the
# library and the program in the Linux debug build, with zero includes or
# forward declarations it would remove. What it would add is not checked:
# with GCC's library it names private headers and misses what a header
# provides on purpose. Where it advises wrongly (a standard header whose
# names it thinks come from elsewhere), the include says so with
# "// IWYU pragma: keep" and why. Expects build/dev to be configured.
set -euo pipefail
cd "$(dirname "$0")/.."

out=$(mktemp)
trap 'rm -f "$out"' EXIT
# iwyu_tool's exit status tells nothing (it is the count of advice); the
# findings are read from its output.
iwyu_tool -p build/dev -j 4 src -- -Xiwyu --mapping_file="$PWD/.ci/iwyu.imp" \
  -Xiwyu --no_fwd_decls > "$out" 2>&1 || true
if grep -q "error:" "$out"; then
  grep "error:" "$out" >&2
  echo "error: include-what-you-use could not read every source" >&2
  exit 1
fi
python3 - "$out" "$PWD/" << 'PY'
import re, sys
text = open(sys.argv[1]).read()
root = sys.argv[2]
files = 0
findings = []
for match in re.finditer(r"^(\S+) should remove these lines:\n((?:- .*\n)*)", text, re.M):
    files += 1
    lines = [line for line in match.group(2).splitlines() if line.strip()]
    if lines:
        findings.append((match.group(1).replace(root, ""), lines))
checked = files + len(re.findall(r"has correct #includes/fwd-decls", text))
print(f"include-what-you-use: {checked} files checked")
for path, lines in findings:
    print(f"{path}: includes that are not used:")
    for line in lines:
        print(f"  {line}")
if findings:
    print("error: remove the includes above, or keep one with a pragma that says why",
          file=sys.stderr)
    sys.exit(1)
PY
