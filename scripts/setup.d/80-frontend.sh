# The front end's packages, exactly as frontend/package-lock.json pins them
# (npm checks each tarball against the lock's integrity hash). TypeScript
# among them also type-checks the generated command bindings. A second run
# with an unchanged lock does nothing.
frontend="$PARLAVO_ROOT/frontend"
stamp="$frontend/node_modules/.parlavo-lock.sha256"
lock_sha="$(sha256_of "$frontend/package-lock.json")"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$lock_sha" ]; then
  setup_say "installing the front end's packages (npm ci)"
  ( cd "$frontend" && npm ci --no-audit --no-fund --loglevel=error >/dev/null ) || setup_die "npm ci in frontend/ failed"
  printf '%s\n' "$lock_sha" >"$stamp"
fi
