#!/usr/bin/env bash
# The set-up's package installation while another installation holds the
# package manager's lock: it says once that it waits, and succeeds once the
# lock is released; a lock never released ends it with one line saying what to
# do. The real apt-get runs against a package state of the test's own
# (APT_CONFIG), so the machine's own dpkg lock is never touched; a small
# program holding an fcntl record lock, as dpkg and apt do, plays the other
# installation.
set -euo pipefail
root="$1"
work="$(mktemp -d)"
holder=""
cleanup() {
  [ -z "$holder" ] || kill "$holder" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/state/lists/partial" "$work/cache/archives/partial" "$work/dpkg" "$work/log" "$work/parts"
: >"$work/dpkg/status"
: >"$work/sources.list"
cat >"$work/apt.conf" <<CONF
Dir::State "$work/state";
Dir::State::status "$work/dpkg/status";
Dir::Cache "$work/cache";
Dir::Log "$work/log";
Dir::Etc::parts "$work/parts";
Dir::Etc::sourcelist "$work/sources.list";
Dir::Etc::sourceparts "$work/parts";
CONF
export APT_CONFIG="$work/apt.conf" PARLAVO_ROOT="$root" PARLAVO_CACHE="$work/cache"
. "$root/scripts/lib/setup-lib.sh"
as_root() { "$@"; }

fail() { echo "FAIL: $*" >&2; exit 1; }

# Holds an fcntl lock on $1 until killed; returns once the lock is held.
hold_lock() {
  mkfifo "$work/held"
  python3 -c '
import fcntl, sys, signal
f = open(sys.argv[1], "a")
fcntl.lockf(f, fcntl.LOCK_EX)
open(sys.argv[2], "w").write("held\n")
signal.pause()' "$1" "$work/held" &
  holder=$!
  read -r _ <"$work/held"
  rm -f "$work/held"
}

release_lock() {
  kill "$holder"
  wait "$holder" 2>/dev/null || true
  holder=""
}

# Waits until FILE holds TEXT or PID has ended.
wait_for_text() {
  local file="$1" text="$2" pid="$3"
  while ! grep -qF "$text" "$file"; do
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.05
  done
}

waiting_line="setup: waiting for another package installation to finish"
# The lock each apt step takes: the package lists' for update (which apt
# itself does not wait for), dpkg's frontend lock for install.
for case in "state/lists/lock update -qq" "dpkg/lock-frontend install -y -qq"; do
  read -r lock args <<<"$case"
  # Released while the set-up waits: it succeeds, having said so once.
  hold_lock "$work/$lock"
  out="$work/out"
  : >"$out"
  # shellcheck disable=SC2086
  (setup_apt $args) >"$out" 2>&1 &
  run=$!
  wait_for_text "$out" "$waiting_line" "$run" || fail "$args: no waiting line: $(cat "$out")"
  kill -0 "$run" 2>/dev/null || fail "$args: the set-up did not wait for the lock: $(cat "$out")"
  release_lock
  wait "$run" || fail "$args: failed after the lock was released: $(cat "$out")"
  [ "$(grep -cF "$waiting_line" "$out")" -eq 1 ] || fail "$args: waiting said more than once: $(cat "$out")"

  # Never released: the wait ends with one line saying what to do.
  hold_lock "$work/$lock"
  # shellcheck disable=SC2086
  if out="$(PARLAVO_APT_LOCK_TIMEOUT=2 setup_apt $args 2>&1)"; then
    fail "$args: succeeded while the lock was held"
  fi
  release_lock
  [ "$(printf '%s\n' "$out" | grep -c '^setup: error:')" -eq 1 ] || fail "$args: $out"
  [[ "$out" == *"setup: error: another package installation still holds the package manager's lock after 2 s; let it finish"*"then run the set-up again" ]] ||
    fail "$args: message: $out"
done
echo "apt_lock: ok"
