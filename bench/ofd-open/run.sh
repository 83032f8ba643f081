#!/usr/bin/env bash
# Times libPaginEx opening a 500-page, ~20 MB package, reading every page and
# closing it, beside "unzip -o -q" plus "xmllint --noout" of every XML part:
# whole processes, both pinned to the same core, in alternating pairs.
# Both unpack under TMPDIR (default: the system's temporary folder).
# Usage: [TMPDIR=folder] bench/ofd-open/run.sh [build-folder] [pairs] [core]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
pairs="${2:-9}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 "$here/make_package.py" "$work/bench.ofd" 500
core_args=()
[ -n "${3:-}" ] && core_args=("$3")
/usr/bin/python3 "$here/compare.py" "$build/bench/ofd-open/ofd_open_bench" "$work/bench.ofd" 500 "$pairs" \
  "${core_args[@]}"
