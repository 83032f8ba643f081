#!/usr/bin/env bash
# scripts/demo-run BUILD SOURCE beside a key of the user's own, in a scratch
# home: the demo seals with a key of its own in a key root of its own, and
# the user's key (its PIN tries included), key root and settings stay as
# they were. A run that fails removes what it made.
set -euo pipefail
build=$1 source=$2
softkey=$build/platform/crypto/tirvo-softkey
scratch=$(mktemp -d "${TMPDIR:-/tmp}/demo-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

export HOME=$scratch/home
export XDG_DATA_HOME=$HOME/.local/share XDG_CONFIG_HOME=$HOME/.config
unset XDG_RUNTIME_DIR
# The user's own key, in the key root the user's programs use.
export TIRVO_KEY_ROOT=$XDG_DATA_HOME/tirvo/keys
printf '13572468\n87654321\n' | "$softkey" new --alg rsa --name "My key" --serial USER0001 --cn "User" >/dev/null
mkdir -p "$XDG_CONFIG_HOME/TIRVO"
printf '[UserSetting]\nLastFilePath=/nowhere\n' >"$XDG_CONFIG_HOME/TIRVO/PDFBench.ini"
state() {
  "$softkey" list
  (cd "$HOME" && find .config "${TIRVO_KEY_ROOT#"$HOME"/}" -type f -print0 | sort -z | xargs -0 sha256sum)
}
before=$(state)
grep -q "^USER0001	plugged	.*	tries=6	" <<<"$before" || fail "no user key: $before"

# Without a display the demo cannot run: it says so and leaves nothing.
if (unset DISPLAY WAYLAND_DISPLAY; "$source/scripts/demo-run" "$build") >"$scratch/nodisplay.log" 2>&1; then
  fail "ran without a display"
fi
[ ! -e "$XDG_DATA_HOME/tirvo/demo" ] || fail "a failed run left $(find "$XDG_DATA_HOME/tirvo/demo")"
[ "$(state)" = "$before" ] || fail "a failed run changed the user's state"

# Twice: the second run takes the demonstration key the first one made.
for run in 1 2; do
  rm -f "$scratch/shot.png"
  "$source/scripts/demo-run" "$build" --screenshot "$scratch/shot.png" >"$scratch/demo.log" 2>&1 ||
    { cat "$scratch/demo.log" >&2; fail "run $run failed"; }
  grep -q "^demo: PDFBench's verdict: 签名有效！" "$scratch/demo.log" || { cat "$scratch/demo.log" >&2; fail "run $run: no valid verdict"; }
  grep -q "Signature is Valid" "$scratch/demo.log" || fail "run $run: no pdfsig verdict"
  [ -s "$scratch/shot.png" ] || fail "run $run: no screenshot"
  [ "$(state)" = "$before" ] || { diff <(echo "$before") <(state) >&2; fail "run $run changed the user's keys or settings"; }
  demo_keys=$("$softkey" --root "$XDG_DATA_HOME/tirvo/demo/keys" list)
  grep -q "^DEMO0001	plugged	.*	tries=6	" <<<"$demo_keys" || fail "run $run: demonstration key: $demo_keys"
  [ "$(grep -c . <<<"$demo_keys")" = 1 ] || fail "run $run: other keys in the demo root: $demo_keys"
  if [ "$run" = 1 ]; then
    grep -q "made the demonstration key" "$scratch/demo.log" || fail "run 1 made no key"
  else
    ! grep -q "made the demonstration key" "$scratch/demo.log" || fail "run 2 made the key again"
  fi
done
echo "demo beside the user's key: passed"
