# The software notices that ship beside the executable, from the packages
# the build uses (after the front end's packages are in place).
node "$PARLAVO_ROOT/tools/notices/generate-notices.mjs" "$PARLAVO_ROOT" "$PARLAVO_ROOT/resources/THIRD-PARTY-NOTICES.md" ||
  setup_die "writing resources/THIRD-PARTY-NOTICES.md failed"
