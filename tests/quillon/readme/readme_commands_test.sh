#!/usr/bin/env bash
# readme_commands_test.sh SOURCE_DIR BUILD_DIR
# Runs the README's commands for a first registered camera against BUILD_DIR,
# in a home of its own, with the master on a free port. Every wait has a
# deadline and looks at what the programs print; nothing sleeps blindly.
set -euo pipefail
src=$1
build=$2
bin=$build/bin

work=$(mktemp -d /tmp/quillon-readme-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; for f in "$work"/*.out "$work"/*.err; do [ -f "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }; done; exit 1; }
# Waits up to $1 seconds for the command after it to succeed.
until_ok() {
  local end=$(( $(date +%s) + $1 )); shift
  until "$@"; do
    [ "$(date +%s)" -lt "$end" ] || return 1
    sleep 0.1
  done
}

export HOME="$work/home"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_STATE_HOME="$HOME/.local/state"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
unset QUILLON_CONFIG

# bash scripts/demo-camera --cameras 2, on a free master port and a LAN port
# away from the shipped one. Ctrl+C is SIGINT, which a background job would
# otherwise ignore.
lan_port=$(( 40000 + $$ % 20000 ))
env --default-signal=INT bash "$src/scripts/demo-camera" --cameras 2 --bin "$bin" --master 127.0.0.1:0 \
  --lan-port "$lan_port" >"$work/demo.out" 2>"$work/demo.err" &
demo=$!
pids+=("$demo")
until_ok 120 grep -q '^camera 2 ready' "$work/demo.out" || fail "the demo cameras did not come up"
grep -qx 'camera 1 ready: UID QLDEMOCAM00000000001  account admin  password demo-view-1' "$work/demo.out" \
  || fail "camera 1 is not the one the README names"
grep -qx 'camera 2 ready: UID QLDEMOCAM00000000002  account admin  password demo-view-2' "$work/demo.out" \
  || fail "camera 2 is not the one the README names"
port=$(sed -n 's/^master server listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/demo.out")
[ -n "$port" ] && [ "$port" != 0 ] || fail "no master port printed"
[ -f "$XDG_STATE_HOME/quillon-demo/registry.txt" ] || fail "the registry is not kept where the README says"
demo_children=$(pgrep -P "$demo" || true)
[ "$(echo "$demo_children" | wc -w)" -eq 3 ] || fail "expected a master and two cameras, found: $demo_children"

# build-run/bin/quillon-setup
"$bin/quillon-setup" >"$work/setup.out" 2>"$work/setup.err" || fail "quillon-setup failed"
grep -q '^login password: ' "$work/setup.out" || fail "quillon-setup printed no login password"
[ -f "$XDG_DATA_HOME/ホロミ/cameraDB.db" ] && [ -f "$XDG_DATA_HOME/ホロミ/EventDB.db" ] \
  || fail "the databases are not where the README says"

# build-run/bin/quillon, without switches, with the shipped configuration
# pointed at this test's master and lock name.
sed -e "s/127\.0\.0\.1:32100/127.0.0.1:$port/; s/localhost:32100/127.0.0.1:$port/" \
    -e "s/^lan_search_port=.*/lan_search_port=$lan_port/" \
    -e "s/^instance_name=.*/instance_name=quillon-readme-$$/" "$src/config/quillon.ini" >"$work/quillon.ini"
grep -q "127.0.0.1:$port" "$work/quillon.ini" || fail "the shipped configuration names no 127.0.0.1:32100"
QUILLON_CONFIG="$work/quillon.ini" QT_QPA_PLATFORM=offscreen QUILLON_TRACE_STARTUP=1 \
  env --default-signal=INT "$bin/quillon" >"$work/quillon.out" 2>"$work/quillon.err" &
app=$!
pids+=("$app")
# The window comes up with no login asked for.
until_ok 120 grep -q '^quillon: window shown: ' "$work/quillon.out" || fail "the program showed no window"
# Ctrl+C in its terminal stops it.
kill -INT "$app"
until_ok 60 bash -c "! kill -0 $app 2>/dev/null" || fail "Ctrl+C did not stop the program"
status=0
wait "$app" || status=$?
[ "$status" -eq 0 ] || fail "the program ended with status $status after Ctrl+C"
[ -f "$XDG_CONFIG_HOME/quillon/profile.ini" ] || fail "no profile where the README says"
[ -d "$HOME/Documents/ホロミ" ] || fail "no output folder where the README says"

# One test with a filter.
QT_QPA_PLATFORM=offscreen QUILLON_AUDIO_BACKEND=null "$bin/liveview_manager_test" --gtest_filter='StatusTest.*' \
  >"$work/onetest.out" 2>&1 || fail "the README's one-test command failed"
grep -q '\[  PASSED  \]' "$work/onetest.out" || fail "the one-test command ran no test"

# Ctrl+C ends the demo and every process it started.
kill -INT "$demo"
until_ok 60 bash -c "! kill -0 $demo 2>/dev/null" || fail "Ctrl+C did not stop demo-camera"
wait "$demo" || fail "demo-camera ended with a failure after Ctrl+C"
for p in $demo_children; do
  kill -0 "$p" 2>/dev/null && fail "process $p of demo-camera still runs"
done
echo "README commands: all ran"
