#!/usr/bin/env bash
# Smoke run of the shell's test application under Xvfb: finds the window by its title, checks its
# geometry, sends SIGTERM and checks the orderly end (the log line, exit status 0); then checks that
# the menu's Quit key (Ctrl+Q) ends the program the same way, that a modal run returns from run()
# once its window closed, that SIGTERM and SIGINT end the program while the Open dialog is up, and
# that a start without an X display or without OpenGL 4.5 core says why in one line on stderr and in
# the log and exits with status 1 (no abort).
# Usage: scripts/smoke-shell.sh <build folder>   (the tree built there, target shell_smoke_app)
set -euo pipefail
build=${1:?usage: smoke-shell.sh <build folder>}
app="$build/tests/app/shell_smoke_app"
[ -x "$app" ] || { echo "smoke-shell: $app is missing (build target shell_smoke_app)"; exit 1; }
command -v xdotool >/dev/null || { echo "smoke-shell: xdotool is missing"; exit 1; }
# The sanitizer build's programs run with the test command's options.
source "$(dirname "$0")/sanitizer-options.sh"

if [ -z "${SMOKE_SHELL_IN_XVFB:-}" ]; then
  SMOKE_SHELL_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x720x24" "$0" "$@"
fi

work=$(mktemp -d)
# One client holds the display for the whole run: a server started without -noreset (as xvfb-run
# starts it) resets whenever its last client leaves, such as each xdotool query below, and a program
# that connects just then cannot open the display.
xprop -root -spy >/dev/null 2>&1 &
holder=$!
trap 'kill "$holder" 2>/dev/null || true; rm -rf "$work"' EXIT
export HOME="$work"
# The log and the output of the run under test; a failure shows their ends.
log="$work/shell.log"
out="$work/out.txt"
fail() {
  echo "smoke-shell: FAIL: $*"
  [ -f "$log" ] && tail -n 20 "$log"
  [ -s "$out" ] && tail -n 20 "$out"
  exit 1
}
# Sets wid to the test window, waiting up to ten seconds for it; empty when it never appears.
find_window() {
  wid=""
  for _ in $(seq 1 100); do
    wid=$(xdotool search --name "^Halcyra Shell Smoke$" 2>/dev/null | head -n 1 || true)
    [ -n "$wid" ] && return
    sleep 0.1
  done
}

"$app" "$log" >"$out" 2>&1 &
pid=$!
find_window
[ -n "$wid" ] || { kill "$pid" 2>/dev/null || true; fail "window not found by its title"; }

# The window is mapped first and placed right after: give the placement a moment.
geometry=""
for _ in $(seq 1 50); do
  geometry=$(xdotool getwindowgeometry "$wid")
  echo "$geometry" | grep -q "Position: 10,10" && break
  sleep 0.1
done
echo "$geometry"
echo "$geometry" | grep -q "Position: 10,10" || fail "window is not at 10,10"
echo "$geometry" | grep -q "Geometry: 480x270" || fail "window is not 480x270"

sleep 0.5
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "exit status $status after SIGTERM"
grep -q "Received SIGTERM, gracefully shutting down..." "$log" || fail "no SIGTERM line in the log"
if grep -q "run returned" "$out"; then fail "SIGTERM closed the windows instead of terminating"; fi

# The menu's Quit key ends the program at once with status 0: no window is closed, so run() does
# not return (neither shutdown() nor on_exit() runs).
log="$work/quit.log"
out="$work/quit.txt"
"$app" "$log" >"$out" 2>&1 &
pid=$!
find_window
[ -n "$wid" ] || { kill "$pid" 2>/dev/null || true; fail "window not found for the Quit key"; }
# The window exists before it is shown: wait until it has the keyboard focus.
for _ in $(seq 1 100); do
  [ "$(xdotool getwindowfocus 2>/dev/null || true)" = "$wid" ] && break
  sleep 0.1
done
sleep 0.3
# Ctrl first, then Q, each held across several frames as a hand would; again if the first frames
# of a slow start missed it.
status=0
for _ in 1 2 3; do
  xdotool keydown ctrl sleep 0.2 keydown q sleep 0.5 keyup q sleep 0.1 keyup ctrl 2>/dev/null || true
  for _ in $(seq 1 30); do
    kill -0 "$pid" 2>/dev/null || break 2
    sleep 0.1
  done
done
if kill -0 "$pid" 2>/dev/null; then kill -TERM "$pid"; wait "$pid" || true; fail "Ctrl+Q did not end the program"; fi
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "exit status $status after Ctrl+Q"
if grep -q "run returned" "$out"; then fail "Quit closed the windows instead of terminating"; fi

# A modal run quits after a few frames and run() returns.
log="$work/modal.log"
out="$work/modal.txt"
status=0
timeout 60 "$app" "$log" --modal >"$out" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "modal run ended with status $status"
grep -q "run returned after 10 frames" "$out" || fail "modal run did not return from run()"

# Waits up to `seconds` for process `pid` to end; its status is then in `status`. Fails otherwise.
# The program ends well within 2 s of the signal; the bound is wider because the sanitizer build's
# exit (its leak check) can take longer on a loaded two-core machine. A hang still fails.
signal_deadline=${SMOKE_SIGNAL_SECONDS:-10}
wait_for_end() {
  local pid=$1 what=$2 end
  end=$(( $(date +%s%N) + signal_deadline * 1000000000 ))
  while kill -0 "$pid" 2>/dev/null; do
    if [ "$(date +%s%N)" -ge "$end" ]; then
      kill -KILL "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
      fail "$what: still running ${signal_deadline} s after the signal"
    fi
    sleep 0.05
  done
  status=0
  wait "$pid" || status=$?
}

# SIGTERM and SIGINT while the Open dialog is up: the dialog closes as cancelled and the program
# ends the ordinary way, with status 0 and the log line naming the signal.
for sig in TERM INT; do
  log="$work/dialog-$sig.log"
  out="$work/dialog-$sig.txt"
  "$app" "$log" --open-dialog >"$out" 2>&1 &
  pid=$!
  timeout 60 xdotool search --sync --onlyvisible --name "^Open File$" >/dev/null 2>&1 ||
    { kill -KILL "$pid" 2>/dev/null || true; fail "the Open dialog did not show (SIG$sig case)"; }
  kill -"$sig" "$pid"
  wait_for_end "$pid" "SIG$sig with the Open dialog up"
  [ "$status" -eq 0 ] || fail "exit status $status after SIG$sig with the Open dialog up"
  grep -q "dialog closed (cancelled)" "$work/dialog-$sig.txt" || fail "the dialog was not cancelled by SIG$sig"
  grep -q "Received SIG$sig, gracefully shutting down..." "$work/dialog-$sig.log" || fail "no SIG$sig line in the log"
done

# No X display: one line on stderr naming DISPLAY, the same in the log (whose console copy goes to
# stdout), status 1.
log="$work/nodisplay.log"
out="$work/nodisplay.txt"
status=0
env -u DISPLAY timeout 60 "$app" "$work/nodisplay.log" >"$out" 2>"$work/nodisplay.err" || status=$?
[ "$status" -eq 1 ] || fail "exit status $status without DISPLAY (expected 1)"
[ "$(wc -l <"$work/nodisplay.err")" -eq 1 ] || fail "more than one line without DISPLAY: $(cat "$work/nodisplay.err")"
grep -q "^System Error: Could not open the X display! DISPLAY is not set" "$work/nodisplay.err" ||
  fail "the line without DISPLAY does not name it: $(cat "$work/nodisplay.err")"
grep -q "\] Could not open the X display! DISPLAY is not set" "$log" || fail "the log does not name DISPLAY"

# A driver that offers OpenGL 3.3 only: the line names that version, the error box shows, and SIGTERM
# closes it; status 1.
log="$work/gl33.log"
out="$work/gl33.txt"
MESA_GL_VERSION_OVERRIDE=3.3 "$app" "$work/gl33.log" >"$out" 2>"$work/gl33.err" &
pid=$!
timeout 60 xdotool search --sync --onlyvisible --name "^System Error$" >/dev/null 2>&1 ||
  { kill -KILL "$pid" 2>/dev/null || true; fail "no error box with OpenGL 3.3: $(cat "$work/gl33.err")"; }
kill -TERM "$pid"
wait_for_end "$pid" "SIGTERM with the error box up"
[ "$status" -eq 1 ] || fail "exit status $status with OpenGL 3.3 (expected 1)"
[ "$(wc -l <"$work/gl33.err")" -eq 1 ] || fail "more than one line with OpenGL 3.3: $(cat "$work/gl33.err")"
grep -q "^System Error: Could not create an OpenGL 4.5 core context! OpenGL 4.5 core is required; the driver offers OpenGL 3\.3" \
  "$work/gl33.err" || fail "the line with OpenGL 3.3 does not name the version: $(cat "$work/gl33.err")"
grep -q "\] Could not create an OpenGL 4.5 core context! OpenGL 4.5 core is required; the driver offers OpenGL 3\.3" \
  "$log" || fail "the log does not name the OpenGL version"

echo "smoke-shell: OK"
