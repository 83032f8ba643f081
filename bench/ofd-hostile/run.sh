#!/usr/bin/env bash
# Makes the hostile packages and has each opened and every page drawn by the
# budget probe (a process of its own per package, at the scale given, 1 by
# default: pages at their size on screen), printing per package its size,
# the probe's peak memory, drawing nodes, seconds in all, pages noting
# content not drawn, the longest paint of a page and the budget messages.
# Usage: bench/ofd-hostile/run.sh [build-folder] [scale] [seconds-per-case] [case...]
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
scale="${2:-1}"
limit="${3:-300}"
shift $(( $# < 3 ? $# : 3 ))
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$here/make_packages.py" "$work" "$@" > "$work/sizes"
probe="$build/Applications/ofdbench/tests/ofd_budget_probe"
while read -r name bytes; do
  result=$(QT_QPA_PLATFORM=offscreen timeout "$limit" "$probe" "$work/$name.ofd" "$scale" 2>/dev/null | tr '\n' ' ')
  [ -n "$result" ] || result="did not finish within $limit s"
  echo "$name ($bytes bytes): $result"
done < "$work/sizes"
