#!/usr/bin/env bash
# Times drawing every page of the 500-page package of bench/ofd-open with two
# builds (before and after a change), whole processes pinned to one core, in
# alternating pairs after one warm-up run each; prints medians with ranges
# of the drawing time and the load average.
# Usage: bench/ofd-draw/run.sh BUILD-A BUILD-B [pairs] [core]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
a="$1/bench/ofd-draw/ofd_draw_bench"
b="$2/bench/ofd-draw/ofd_draw_bench"
pairs="${3:-9}"
core="${4:-$(($(nproc) - 1))}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$here/../ofd-open/make_package.py" "$work/bench.ofd" 500
export QT_QPA_PLATFORM=offscreen QT_FONT_DPI=96
run() {
  local out
  out="$(taskset -c "$core" "$1" "$work/bench.ofd")"
  # Every page drawn, with ink on it.
  read -r _ pages _ ink _ ms <<<"$out"
  [ "$pages" = 500 ] && [ "$ink" -gt 0 ] || { echo "bad output: $out" >&2; exit 1; }
  echo "$ms $ink"
}
run "$a" >/dev/null
run "$b" >/dev/null
ta=() tb=()
for _ in $(seq "$pairs"); do
  ta+=("$(run "$a" | cut -d' ' -f1)")
  tb+=("$(run "$b" | cut -d' ' -f1)")
done
stats() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {printf "%d ms (%d-%d)", v[int((NR+1)/2)], v[1], v[NR]}'; }
echo "A $(stats "${ta[@]}")"
echo "B $(stats "${tb[@]}")"
echo "load: $(uptime)"
