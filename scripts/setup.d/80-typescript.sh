# The TypeScript compiler, pinned: the bindings check type-checks the
# generated front-end bindings with it (`tsc --strict`).
fetch_npm_files typescript@5.6.3 "$PARLAVO_CACHE/deps/typescript" "$PARLAVO_ROOT/scripts/pins/typescript.sha256"
