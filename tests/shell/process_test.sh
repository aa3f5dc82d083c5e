#!/usr/bin/env bash
# The executable as a user meets it: help and parse errors, --quit with nobody
# running, a second start that hands its command line to the first (also
# while other connections hold the instance's socket), and the console filter
# from PARLAVO_LOG.
set -euo pipefail
parlavo="$1"
work="$(mktemp -d)"
first=""
holders=""
cleanup() {
  [ -n "$holders" ] && kill "$holders" 2>/dev/null || true
  [ -n "$first" ] && kill "$first" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR="$work/run" XDG_DATA_HOME="$work/data" HOME="$work/home"
mkdir -p "$XDG_RUNTIME_DIR" "$HOME"
fail() { echo "FAIL: $*" >&2; exit 1; }

"$parlavo" --help >"$work/help" || fail "--help exit code"
grep -q "Parlavo - Speech to Text" "$work/help" || fail "help text"
set +e
"$parlavo" --no-such-option 2>"$work/err"; code=$?
set -e
[ "$code" -eq 2 ] || fail "a parse error exits with $code"

out="$("$parlavo" --quit 2>&1)" || fail "--quit exit code"
[ "$out" = "Parlavo: no running instance to end." ] || fail "--quit said: $out"
out="$("$parlavo" --quit --list-devices 2>&1)" || fail "--quit with a headless job"
[ "$out" = "Parlavo: no running instance to end." ] || fail "--quit --list-devices said: $out"

# Without a display a start says why once, on standard error, and the log
# file keeps the line.
set +e
env -u DISPLAY -u WAYLAND_DISPLAY "$parlavo" --toggle-transcription >"$work/no-display.out" 2>"$work/no-display.err"
code=$?
set -e
[ "$code" -eq 1 ] || fail "a start without a display exits with $code"
[ ! -s "$work/no-display.out" ] || fail "a start without a display wrote to standard output: $(cat "$work/no-display.out")"
[ "$(cat "$work/no-display.err")" = "Parlavo: cannot open the display (is DISPLAY or WAYLAND_DISPLAY set?)" ] ||
  fail "a start without a display said: $(cat "$work/no-display.err")"
grep -rq "\[ERROR\] cannot open the display" "$XDG_DATA_HOME" || fail "the log file has no line of it"

PARLAVO_LOG="parlavo_app_lib=loud" "$parlavo" >"$work/first.log" 2>&1 &
first=$!
# Under the sanitizers on a loaded machine the start can take a while.
for _ in $(seq 600); do grep -q "start-up finished" "$work/first.log" 2>/dev/null && break; sleep 0.05; done
grep -q "start-up finished" "$work/first.log" || fail "the first instance did not start"
# 64 connections that never write and one that sends a message a byte every
# half second, held while the second start hands over.
mkfifo "$work/held"
python3 - "$XDG_RUNTIME_DIR/com.parlavo.app-sic.sock" >"$work/held" <<'EOF' &
import os, socket, struct, sys, time
def connect():
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(sys.argv[1])
    return s
silent = [connect() for _ in range(64)]
drip = connect()
fields = [b"/", b"parlavo", b"--toggle-transcription"]
message = struct.pack("<I", 1542) + os.urandom(16) + struct.pack("<I", len(fields))
message += b"".join(struct.pack("<I", len(f)) + f for f in fields)
print("held", flush=True)
try:
    for byte in message:
        drip.send(bytes([byte]))
        time.sleep(0.5)
except OSError:
    pass
time.sleep(60)
EOF
holders=$!
read -r held <"$work/held" || true
[ "$held" = "held" ] || fail "the connections could not be made"
timeout 30 "$parlavo" --toggle-transcription 2>"$work/second.err" || fail "a second start did not hand over"
grep -q "taking over" "$work/second.err" && fail "a second start took over from a busy instance"
kill -0 "$first" || fail "the instance did not live through a busy socket"
kill "$holders" 2>/dev/null || true
holders=""
timeout 30 "$parlavo" --quit || fail "--quit to the running instance"
timeout 30 tail --pid="$first" -f /dev/null || fail "the first instance did not end"
wait "$first" || fail "the first instance ended with $?"
first=""
cat "$work/first.log"
[ "$(grep -c "Dictation refused: this device has no Parlavo account" "$work/first.log")" -eq 1 ] ||
  fail "the forwarded toggle must be acted on once (the drip's never)"
grep -q "quit requested by a second start; shutting down" "$work/first.log" || fail "forwarded quit"
[ "$(grep -c "ignoring the PARLAVO_LOG value 'parlavo_app_lib=loud'" "$work/first.log")" -eq 1 ] ||
  fail "an invalid PARLAVO_LOG must warn once"
[ -f "$XDG_DATA_HOME/com.parlavo.app/logs/parlavo.log" ] || fail "no log file"
echo "process: ok"
