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

# Xvfb picks a free display and writes its number to descriptor 3 once it accepts clients.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
tries=0
until [ -s "$work/display" ]; do
    kill -0 "$xvfb" 2>/dev/null || skip "Xvfb did not start: $(tail -n 3 "$work/xvfb.log")"
    tries=$((tries + 1))
    [ "$tries" -le 200 ] || skip "Xvfb gave no display within 10 s"
    sleep 0.05
done
DISPLAY=":$(head -n 1 "$work/display")"
export DISPLAY

# openbox runs its startup command once it manages the screen.
HOME="$work" openbox --sm-disable --startup "touch $work/managed" >"$work/openbox.log" 2>&1 &
wm=$!
tries=0
until [ -e "$work/managed" ]; do
    kill -0 "$wm" 2>/dev/null || skip "openbox did not start: $(tail -n 3 "$work/openbox.log")"
    tries=$((tries + 1))
    [ "$tries" -le 200 ] || skip "openbox did not manage the screen within 10 s"
    sleep 0.05
done

QT_QPA_PLATFORM=xcb "$@"
