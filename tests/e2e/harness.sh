# shellcheck shell=bash
# The shared set-up of the end-to-end dictation scenarios, sourced by each
# scenario script:
#
#   . harness.sh <parlavo> <fake-service> <parlavo-devtool> <fieldapp> <engine models> [<artifacts>]
#
# With an artifacts folder, e2e_screenshot and e2e_log_excerpt leave pictures
# and log lines there for people to look at.
#
# It gives every scenario the same real desktop as a user's: the fake of the
# maker's service on a loopback port (the service base of a test build and
# the release origin of the model tiers), temporary XDG folders, the account
# signed in through the browser sign-in (a test browser registered for http
# follows the sign-in address as a browser does), the light tier downloaded
# through the tier commands, the first run finished, then the application's
# normal start and fieldapp's entry in front. Everything is waited for by its
# own event: a log line, an answer, a framed report of fieldapp.
#
# The services of scripts/test-env (PulseAudio with the pipe microphone, the
# X display with openbox, the session and accessibility buses, the keyring)
# must be running.

E2E_PARLAVO="$1"
E2E_SERVICE="$2"
E2E_DEVTOOL="$3"
E2E_FIELDAPP="$4"
E2E_MODELS="$(cd "$5" && pwd)"
E2E_ARTIFACTS="${6:-}"
E2E_SAMPLES=/usr/share/pocketsphinx/test/data/librivox
E2E_SPEECH="$E2E_SAMPLES/sense_and_sensibility_01_austen_64kb-0870.wav"
E2E_SHORT_SPEECH="$E2E_SAMPLES/sense_and_sensibility_01_austen_64kb-0880.wav"
# The short reading's last words as they reach the field, a pattern: the
# recognisers hear "young man", now and then "young men" (a stream decoded
# while its audio arrives differs from run to run); the tests wait for the
# dictation, not for a word.
E2E_SHORT_WORDS="young m[ae]n"
E2E_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

. "$E2E_DIR/../support/desktop.sh"

e2e_require_desktop() { desktop_require keyring pulse display atspi; }
# The scenarios sign in: the keyring's entry is cleared at the exit.
desktop_token=1

e2e_field=""
e2e_clipboard_owner=""
e2e_microphone=""
# A scenario that fails while it holds the hotkey must not leave its keys
# down on the display the next tests use.
e2e_release_keys() { xdotool keyup space keyup ctrl keyup shift keyup alt 2>/dev/null || true; }
desktop_cleanup_extra() {
  e2e_release_keys
  [ -n "$e2e_microphone" ] && kill "$e2e_microphone" 2>/dev/null || true
  [ -n "$e2e_field" ] && kill "$e2e_field" 2>/dev/null || true
  [ -n "$e2e_clipboard_owner" ] && kill "$e2e_clipboard_owner" 2>/dev/null || true
}
desktop_fail_report() {
  [ -f "$app_log" ] && { echo "--- application log (tail)"; tail -n 80 "$app_log"; }
  [ -f "$work/field.out" ] && { echo "--- fieldapp"; tail -n 20 "$work/field.out"; }
  [ -s "$work/microphone.err" ] && { echo "--- microphone"; tail -n 20 "$work/microphone.err"; }
  [ -s "${PARLAVO_TEST_PULSE_DIR:-}/pulseaudio.log" ] &&
    { echo "--- sound server"; tail -n 30 "$PARLAVO_TEST_PULSE_DIR/pulseaudio.log"; }
  [ -n "${DESKTOP_KEEP:-}" ] && [ -n "${base:-}" ] && e2e_journal >"$work/journal.json"
}

# Waits until a file holds at least $3 lines matching $2, at most $4 seconds.
e2e_count_at_least() { [ "$(grep -cE -- "$2" "$1" 2>/dev/null)" -ge "$3" ]; }
e2e_wait_count() { desktop_until "${4:-60}" e2e_count_at_least "$1" "$2" "$3"; }

# How many lines of the application's log match $1 so far: a later
# e2e_wait_log waits for a line after them.
e2e_mark() { grep -cE -- "$1" "$app_log" 2>/dev/null || true; }
# Waits for the ($2+1)th log line matching $1, at most $3 seconds.
e2e_wait_log() { e2e_wait_count "$app_log" "$1" "$(($2 + 1))" "${3:-60}"; }

# ---- the fake service --------------------------------------------------------

# Starts the fake service with extra options "$@". The release origin serves
# this build's tiers, so that a tier download gets a real model.
e2e_start_service() {
  mkdir -p "$work/service/releases/models"
  local f
  for f in parlavo-tier-{light,strong}-1.0.0.gguf{,.sha256}; do
    ln -s "$E2E_MODELS/$f" "$work/service/releases/models/$f"
  done
  desktop_start_service "$E2E_SERVICE" "$@"
}

# Scripts the fake's answer to one request: e2e_script METHOD PATH ACTION-JSON.
e2e_script() {
  curl -sf -X POST "$base/_fake-service/script" \
    -d "{\"method\":\"$1\",\"path\":\"$2\",\"action\":$3}" >/dev/null || fail "the fake could not be scripted for $2"
}
e2e_journal() { curl -sf "$base/_fake-service/journal"; }

# ---- the user's folders, the account and the tier ----------------------------

# Temporary XDG folders and HOME for the application, the developer tool and
# the test browser alike; the browser is the desktop's default for http.
e2e_home() {
  desktop_home
  mkdir -p "$data"
  # The browser follows the sign-in page's redirects back to the callback,
  # as a user's browser does once the account site has signed them in.
  cat >"$work/browser" <<EOF
#!/usr/bin/env bash
echo "\$1" >>"$work/browser.log"
curl -s -L -o /dev/null "\$1"
EOF
  chmod +x "$work/browser"
  desktop_register_browser "$work/browser"
}

# One command body on the data folder, as the main window calls it.
e2e_cmd() {
  "$E2E_DEVTOOL" cmd --service-base "$base" --release-base "$base/releases" --data-dir "$data" "$@"
}

# Signs in through the browser: the refresh token lands in the Secret Service
# the application reads at its start.
e2e_sign_in() {
  desktop_secret clear 2>/dev/null || true
  local answer
  answer="$(e2e_cmd account_sign_in '{"register":false}' 2>"$work/sign-in.err")" ||
    fail "the sign-in failed: $answer $(cat "$work/sign-in.err")"
  [ "$(jq -r .value.signed_in <<<"$answer")" = true ] || fail "not signed in: $answer"
  grep -q "^$base/login" "$work/browser.log" || fail "the sign-in page never opened in the browser"
}

# Downloads a tier (tier-light unless $1 names another) from the release
# origin and makes it the recognition model.
e2e_download_tier() {
  local tier="${1:-tier-light}" answer
  local file="$data/models/parlavo-$tier-1.0.0.gguf"
  answer="$(e2e_cmd tier_download "{\"tierId\":\"$tier\"}" 2>"$work/tier.err")" ||
    fail "the tier download failed: $answer $(cat "$work/tier.err")"
  answer="$(e2e_cmd tier_activate "{\"tierId\":\"$tier\"}" 2>>"$work/tier.err")" ||
    fail "the tier could not be activated: $answer $(cat "$work/tier.err")"
  [ -s "$file" ] || fail "the downloaded tier is not in the models folder"
  [ ! -L "$file" ] || fail "the tier is a link, not a download"
}

# Adds the JSON object $1 to the stored settings (the first run finished
# always), before the application starts.
e2e_settings() {
  local file="$data/settings_store.json"
  [ -f "$file" ] || echo '{"settings":{}}' >"$file"
  jq --argjson add "$1" '.settings += {"onboarding_completed":true} + $add' "$file" >"$file.new" &&
    mv "$file.new" "$file" || fail "the settings could not be written"
}

# The whole set-up up to the application's start: e2e_prepare [SETTINGS-JSON]
# [fake-service options...].
e2e_prepare() {
  local settings="${1:-{\}}"
  shift || true
  e2e_start_service "$@"
  e2e_start_microphone
  e2e_home
  e2e_sign_in
  e2e_download_tier
  e2e_settings "$settings"
}

# ---- the application ---------------------------------------------------------

# The normal start; waits until the hotkeys are registered and the key
# simulator that pastes is ready (not signed out: e2e_start_app signed-out).
# E2E_APP_ARGS holds options for the start (--start-hidden, say).
e2e_start_app() {
  # shellcheck disable=SC2086
  PARLAVO_LOG=debug desktop_launch "$E2E_PARLAVO" ${E2E_APP_ARGS:-}
  desktop_started
  # Signed out, the main window shows the sign-in and asks for neither.
  [ "${1:-}" = signed-out ] && return 0
  desktop_wait_line "$app_log" "The input simulator was initialised" 30 || fail "no key simulator"
  desktop_wait_line "$app_log" "shortcuts initialized" 30 || fail "the hotkeys were not registered"
}

# Ends the instance by a second start with --quit; it must exit cleanly.
e2e_quit() { desktop_quit "$E2E_PARLAVO"; }

# ---- the focused field -------------------------------------------------------

# Starts fieldapp's entry (ending the previous one) and waits until it has the
# keyboard focus.
e2e_focus_field() {
  if [ -n "$e2e_field" ]; then
    kill "$e2e_field" 2>/dev/null || true
    wait "$e2e_field" 2>/dev/null || true
  fi
  : >"$work/field.times"
  # Each report is stamped with the wall-clock time it arrived at, for the
  # latency figures.
  "$E2E_FIELDAPP" entry --title "${1:-Dictation target}" > >(python3 -u -c '
import sys, time
out, times = open(sys.argv[1], "wb", 0), open(sys.argv[2], "a", 1)
src = sys.stdin.buffer
while True:
    head = src.readline()
    if not head:
        break
    kind, _, size = head.partition(b" ")
    body = src.read(int(size) + 1)
    times.write(f"{time.time():.3f} {kind.decode()}\n")
    out.write(head + body)
' "$work/field.out" "$work/field.times") &
  e2e_field=$!
  desktop_wait_line "$work/field.out" "^in$" 30 || fail "fieldapp's entry never took the focus"
}

# The entry's text from fieldapp's last framed "changed" report, byte exact
# (trailing spaces kept), or nothing before the first change.
e2e_field_text() {
  python3 - "$work/field.out" <<'EOF'
import sys
data = open(sys.argv[1], "rb").read()
text, pos = b"", 0
while pos < len(data):
    end = data.find(b"\n", pos)
    if end < 0:
        break
    kind, _, size = data[pos:end].partition(b" ")
    size = int(size)
    payload = data[end + 1:end + 1 + size]
    if kind == b"changed":
        text = payload
    pos = end + 1 + size + 1
sys.stdout.buffer.write(text)
EOF
}

# Waits until the entry's text matches the regex $1, at most $2 seconds.
e2e_field_matches() { e2e_field_text | grep -qiE -- "$1"; }
e2e_wait_field() { desktop_until "${2:-60}" e2e_field_matches "$1"; }
# Whether the entry's text is exactly $1.
e2e_field_is() { [ "$(e2e_field_text)" = "$1" ]; }

# The wall-clock time of the first change of the field after the time $1, in
# seconds since $1.
e2e_field_latency() {
  awk -v t="$1" '$2 == "changed" && $1 >= t { printf "%.3f\n", $1 - t; exit }' "$work/field.times"
}
e2e_now() { date +%s.%N; }

# Puts $1 on the clipboard, owned by an xclip of ours until somebody takes it.
e2e_set_clipboard() {
  printf '%s' "$1" | xclip -quiet -selection clipboard -i >/dev/null 2>&1 &
  e2e_clipboard_owner=$!
  desktop_until 10 e2e_clipboard_is "$1" || fail "the clipboard could not be set"
}
e2e_clipboard_is() { [ "$(xclip -selection clipboard -o 2>/dev/null)" = "$1" ]; }

# ---- speech ------------------------------------------------------------------

# The pipe microphone, fed without a pause like a real one: silence, and what
# e2e_speak plays.
e2e_start_microphone() {
  mkfifo "$work/speech.fifo"
  python3 "$E2E_DIR/microphone.py" "$PARLAVO_TEST_MIC_FIFO" "$work/speech.fifo" 2>"$work/microphone.err" &
  e2e_microphone=$!
}

# Plays a recording into the microphone at real-time pace; returns once it
# has been played.
e2e_speak() {
  "$E2E_DEVTOOL" feed "${1:-$E2E_SPEECH}" --fifo "$work/speech.fifo" --lead "${2:-0.3}" --tail "${3:-0.6}" ||
    fail "the speech could not be played"
}

# Waits until the program's own keystroke of every paste so far is over: the
# line of a paste's phases comes once its keys are released. The hotkeys of
# these tests are pressed through XTest, the device the program pastes on,
# and the server drops a press of a key already down on that device: a Ctrl
# pressed while the paste still holds its own would be lost (a user's
# keyboard is a device of its own).
e2e_wait_paste_over() {
  local started
  started="$(e2e_mark "Paste target: ")"
  [ "$started" -gt 0 ] || return 0
  e2e_wait_count "$app_log" "Clipboard paste phases" "$started" 10 || fail "the paste's keystroke never ended"
}

# One push-to-talk dictation: holds the transcribe hotkey until the recording
# has started, plays the recording $1 into the microphone and lets go. $2, when
# given, names the dictation in a failure.
e2e_push_to_talk() {
  local armed
  armed="$(e2e_mark "start path: capture armed")"
  xdotool keydown ctrl+space
  e2e_wait_log "start path: capture armed" "$armed" 30 || fail "${2:+$2: }holding the hotkey started no recording"
  e2e_speak "$1" 0.3 0.3
  xdotool keyup space keyup ctrl
}

# The reference transcript of a recording of the librivox sample.
e2e_reference() {
  local id
  id="$(basename "$1" .wav)"
  sed -nE "s/^<s> (.*) <\/s> \($id\)$/\1/p" "$E2E_SAMPLES/transcription"
}

# Word error rate of the text $2 against the reference $1: words compared in
# lower case without punctuation, "mr" read as "mister".
e2e_wer() {
  python3 - "$1" "$2" <<'EOF'
import re, sys
def words(t):
    t = re.sub(r"[^a-z0-9' ]", " ", t.lower().replace("mr.", "mister"))
    return t.split()
ref, hyp = words(sys.argv[1]), words(sys.argv[2])
d = list(range(len(hyp) + 1))
for i, r in enumerate(ref, 1):
    prev, d[0] = d[0], i
    for j, h in enumerate(hyp, 1):
        prev, d[j] = d[j], min(d[j] + 1, d[j - 1] + 1, prev + (r != h))
print(f"{d[len(hyp)] / len(ref):.3f}")
EOF
}

# Fails unless the text $2 matches the reference $1 within a WER of 0.15 and
# holds the reference's first word.
e2e_check_words() {
  local wer first
  wer="$(e2e_wer "$1" "$2")"
  first="${1%% *}"
  python3 -c "import sys; sys.exit(0 if float('$wer') <= 0.15 else 1)" ||
    fail "WER $wer against the reference: '$2'"
  grep -qiw -- "$first" <<<"$2" || fail "the first word '$first' is missing: '$2'"
  echo "words: WER $wer: $2"
}

# ---- for people to look at ----------------------------------------------------

# The whole screen as <artifacts>/e2e-$1.png.
e2e_screenshot() {
  [ -n "$E2E_ARTIFACTS" ] || return 0
  mkdir -p "$E2E_ARTIFACTS"
  import -window root "$E2E_ARTIFACTS/e2e-$1.png" 2>/dev/null || echo "no screenshot e2e-$1.png" >&2
}

# The application's log from line $2 on as <artifacts>/e2e-$1.log.
e2e_log_excerpt() {
  [ -n "$E2E_ARTIFACTS" ] || return 0
  mkdir -p "$E2E_ARTIFACTS"
  tail -n "+$2" "$app_log" >"$E2E_ARTIFACTS/e2e-$1.log"
}
e2e_log_lines() { wc -l <"$app_log"; }

# ---- history -----------------------------------------------------------------

# A query of the running program's history: the database keeps a rollback
# journal, so a read that comes while the program writes waits for the write
# (at most 10 s) instead of failing with "database is locked".
e2e_history() { sqlite3 -cmd ".timeout 10000" "$data/history.db" "$1"; }

# ---- windows -----------------------------------------------------------------

# Waits until the window titled exactly $1 is mapped ("shown") or no such
# window is ("hidden") on the X server, at most $3 seconds.
e2e_window_is() {
  local visible
  visible="$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null || true)"
  if [ "$2" = shown ]; then [ -n "$visible" ]; else [ -z "$visible" ]; fi
}
e2e_wait_window() { desktop_until "${3:-30}" e2e_window_is "$1" "$2"; }
# The recording overlay.
e2e_wait_overlay() { e2e_wait_window Recording "$@"; }
