#!/usr/bin/env bash
# Times libPaginEx opening a 500-page, ~20 MB package and reading every page,
# beside "unzip -o -q" plus "xmllint --noout" of every XML part of it.
# Usage: bench/ofd-open/run.sh [build-folder]   (default: build)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 "$here/make_package.py" "$work/bench.ofd"
"$build/bench/ofd-open/ofd_open_bench" "$work/bench.ofd" 1 >/dev/null  # warm the page cache
ours=$("$build/bench/ofd-open/ofd_open_bench" "$work/bench.ofd" 3)
echo "libPaginEx: $ours"

best=""
for round in 1 2 3; do
  rm -rf "$work/x"
  start=$(date +%s%N)
  unzip -o -q "$work/bench.ofd" -d "$work/x"
  find "$work/x" -name '*.xml' -print0 | xargs -0 xmllint --noout
  ms=$(( ($(date +%s%N) - start) / 1000000 ))
  if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
done
echo "unzip + xmllint: $best ms (best of 3)"
ourms=$(echo "$ours" | sed -E 's/.*open\+read ([0-9]+) ms.*/\1/')
awk -v a="$ourms" -v b="$best" 'BEGIN { printf "ratio: %.2f\n", a / b }'
