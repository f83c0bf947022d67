#!/usr/bin/env bash
# The module finds its archive by searching its own file for the seven marker
# bytes, so the module's code must never hold them in one piece: the search
# would stop inside the module instead of at the archive behind it. Checks
# the core library, from which the module is linked.
set -eu
build=${BUILD:?BUILD must name the build folder}
found=0
for f in "$build"/libtessel_core.a; do
  [ -f "$f" ] || { echo "$f is missing"; exit 1; }
  if python3 - "$f" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
sys.exit(0 if b"Kel!\x1a\x07\x00" in data else 1)
PY
  then
    echo "$f holds the archive marker in one piece"
    found=1
  fi
done
[ "$found" -eq 0 ] && echo "no archive marker in the module's code"
exit "$found"
