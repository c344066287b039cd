#!/bin/sh
# Runs a test program on a real desktop: a private X server (Xvfb) managed by openbox, on the
# xcb platform. Exits 77, which ctest reports as skipped, when either cannot run here.
#
#   under_window_manager.sh PROGRAM [ARGUMENTS...]
set -u

skip() {
    echo "skipped: $*" >&2
    exit 77
}

command -v Xvfb >/dev/null 2>&1 || skip "Xvfb is not installed (scripts/bootstrap installs it)"
command -v openbox >/dev/null 2>&1 || skip "openbox is not installed (scripts/bootstrap installs it)"

work=$(mktemp -d) || skip "no temporary folder"
xvfb=""
wm=""
finish() {
    [ -n "$wm" ] && kill "$wm" 2>/dev/null
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    [ -n "$wm" ] && wait "$wm" 2>/dev/null
    [ -n "$xvfb" ] && wait "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap finish EXIT

# wait_until NAME PID LOG CHECK...: waits up to 10 s for CHECK while the process PID runs.
wait_until() {
    name=$1 pid=$2 log=$3
    shift 3
    tries=0
    until "$@"; do
        kill -0 "$pid" 2>/dev/null || skip "$name did not start: $(tail -n 3 "$log")"
        tries=$((tries + 1))
        [ "$tries" -le 200 ] || skip "$name was not ready within 10 s"
        sleep 0.05
    done
}

# Xvfb picks a free display and writes its number to descriptor 3 once it accepts clients.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
wait_until "Xvfb" "$xvfb" "$work/xvfb.log" test -s "$work/display"
DISPLAY=":$(head -n 1 "$work/display")"
export DISPLAY

# openbox runs its startup command once it manages the screen.
HOME="$work" openbox --sm-disable --startup "touch $work/managed" >"$work/openbox.log" 2>&1 &
wm=$!
wait_until "openbox" "$wm" "$work/openbox.log" test -e "$work/managed"

QT_QPA_PLATFORM=xcb "$@"
