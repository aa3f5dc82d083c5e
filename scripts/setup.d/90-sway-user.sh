# The unprivileged account the sway test desktop (scripts/test-env/45-sway.sh)
# runs under: sway refuses to run as root. No home, no login shell.
if [ "$(id -u)" = 0 ] && ! getent passwd parlavo-sway >/dev/null; then
  setup_say "creating the account parlavo-sway for the sway test desktop"
  useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin parlavo-sway
fi
