#!/usr/bin/env bash
# The framework core links no GTK, GDK or WebKit: not in its declared link
# set, not as undefined symbols of the library, not as a needed shared library
# of an executable built on it.
set -euo pipefail
library=$1 executable=$2 link_set=$3
pattern='gtk|gdk|webkit|javascriptcore|soup'
status=0
if grep -Eiq "$pattern" "$link_set"; then
  echo "link set names a toolkit library:"; grep -Ei "$pattern" "$link_set"; status=1
fi
if nm -u "$library" 2>/dev/null | grep -Eq '\b(gtk|gdk|webkit|jsc)_'; then
  echo "the library refers to toolkit symbols:"; nm -u "$library" | grep -E '\b(gtk|gdk|webkit|jsc)_' | head; status=1
fi
needed=$(readelf -d "$executable" | grep NEEDED || true)
if grep -Eiq "$pattern" <<<"$needed"; then
  echo "the executable needs a toolkit library:"; grep -Ei "$pattern" <<<"$needed"; status=1
fi
[[ -s $link_set ]] || { echo "empty link set file"; status=1; }
exit $status
