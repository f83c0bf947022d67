#!/usr/bin/env bash
# Keeps the key derivation reference live: the Python reference checks itself
# and must still produce the committed vector file that test_crypt reads.
set -eu
cd "$(dirname "$0")/../.."
python3 scripts/reference/keyref.py --selftest
out=$(mktemp)
trap 'rm -f "$out"' EXIT
python3 scripts/reference/keyref.py --output "$out"
if ! cmp -s "$out" tests/crypt/data/key_vectors.txt; then
  echo "tests/crypt/data/key_vectors.txt differs from what scripts/reference/keyref.py produces:"
  diff "$out" tests/crypt/data/key_vectors.txt | head -n 20
  exit 1
fi
echo "key vectors match the reference"
