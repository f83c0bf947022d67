#!/usr/bin/env python3
"""Independent reference for the archive key derivation.

Derives the AES-128 key and IV from a password and an optional 8-byte salt:
262,144 rounds, each hashing the password bytes (UTF-16, low byte first,
then the salt) and the three low bytes of the round number, with an IV byte
taken from a snapshot every 16,384 rounds. Two SHA-1 modes exist:

- preserving: plain SHA-1, so hashlib serves;
- rewriting: the SHA-1 update transforms whole 64-byte blocks that it can
  take straight from the caller's buffer in place, leaving schedule words
  W[64..79] (little-endian) in them, and the same password buffer is hashed
  again in the next round.

Sha1InPlace below is a complete SHA-1 with that rewrite. Running it for
262,144 rounds per vector is slow in Python, so the vectors come from
derive_fast, which lets hashlib do the compression and only tracks which
blocks the update would take directly (and rewrites those). --selftest
checks the two against each other on shortened derivations, and Sha1InPlace
against hashlib.

Usage: keyref.py [--output FILE]   write the vector file (default: stdout)
       keyref.py --selftest        check the reference against itself
Standard library only.
"""

import hashlib
import multiprocessing
import random
import struct
import sys

ROUNDS = 0x40000
IV_INTERVAL = 0x4000
SALT = bytes.fromhex("5a3c9e0171f2b4d8")

MASK = 0xFFFFFFFF


def rotl(v, n):
    return ((v << n) | (v >> (32 - n))) & MASK


def schedule(block):
    """The 80 schedule words of a 64-byte block."""
    w = list(struct.unpack(">16I", bytes(block)))
    for t in range(16, 80):
        w.append(rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1))
    return w


def rewritten(block):
    """What the rewriting transform leaves in a block: W[64..79], LE."""
    return struct.pack("<16I", *schedule(block)[64:])


class FastRewrite:
    """rewritten() by table lookup.

    The schedule only XORs and rotates, so the map from block to rewritten
    block is linear over GF(2): the result for a block is the XOR of the
    results for each of its bytes alone. table[p][v] holds the result for a
    block that is zero but for byte p = v, as a 512-bit integer.
    """

    def __init__(self):
        self.table = []
        for p in range(64):
            row = [0] * 256
            for bit in range(8):
                block = bytearray(64)
                block[p] = 1 << bit
                row[1 << bit] = int.from_bytes(rewritten(block), "big")
            for v in range(1, 256):
                low = v & -v
                if v != low:
                    row[v] = row[low] ^ row[v ^ low]
            self.table.append(row)

    def __call__(self, block):
        acc = 0
        for row, v in zip(self.table, block):
            acc ^= row[v]
        return acc.to_bytes(64, "big")


class Sha1InPlace:
    """SHA-1 whose update may rewrite the caller's whole blocks."""

    def __init__(self):
        self.h = [0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0]
        self.bits = 0
        self.buffer = bytearray(64)

    def copy(self):
        other = Sha1InPlace()
        other.h = list(self.h)
        other.bits = self.bits
        other.buffer = bytearray(self.buffer)
        return other

    def transform(self, data, offset, preserve):
        block = data[offset:offset + 64]
        w = schedule(block)
        a, b, c, d, e = self.h
        for t in range(80):
            if t < 20:
                f, k = (b & c) | (~b & d), 0x5A827999
            elif t < 40:
                f, k = b ^ c ^ d, 0x6ED9EBA1
            elif t < 60:
                f, k = (b & c) | (b & d) | (c & d), 0x8F1BBCDC
            else:
                f, k = b ^ c ^ d, 0xCA62C1D6
            a, b, c, d, e = (rotl(a, 5) + (f & MASK) + e + k + w[t]) & MASK, a, rotl(b, 30), c, d
        self.h = [(x + y) & MASK for x, y in zip(self.h, (a, b, c, d, e))]
        if not preserve:
            data[offset:offset + 64] = struct.pack("<16I", *w[64:])

    def update(self, data, preserve):
        """data is a bytearray; in rewriting mode its direct blocks change."""
        n = len(data)
        j = (self.bits // 8) % 64
        self.bits += 8 * n
        if j + n >= 64:
            first = 64 - j
            self.buffer[j:64] = data[:first]
            self.transform(self.buffer, 0, preserve)
            i = first
            while i + 64 <= n:
                self.transform(data, i, preserve)
                i += 64
            self.buffer[0:n - i] = data[i:]
        else:
            self.buffer[j:j + n] = data

    def final(self, preserve):
        count = struct.pack(">Q", self.bits & 0xFFFFFFFFFFFFFFFF)
        self.update(bytearray(b"\x80"), preserve)
        while self.bits % 512 != 448:
            self.update(bytearray(1), preserve)
        self.update(bytearray(count), preserve)
        return list(self.h)


def password_bytes(password, salt):
    units = password.encode("utf-16-le")[:2 * 127]
    return units + (salt if salt is not None else b"")


def key_and_iv(words_of_final, iv):
    key = bytes((words_of_final[k] >> (8 * m)) & 0xFF for k in range(4) for m in range(4))
    return key, bytes(iv)


def derive_slow(password, salt, preserve, rounds=ROUNDS, interval=IV_INTERVAL):
    """Straight from the description, with Sha1InPlace."""
    raw = bytearray(password_bytes(password, salt))
    h = Sha1InPlace()
    iv = bytearray(16)
    for i in range(rounds):
        h.update(raw, preserve)
        h.update(bytearray((i & 0xFF, (i >> 8) & 0xFF, (i >> 16) & 0xFF)), preserve)
        if i % interval == 0:
            iv[i // interval] = h.copy().final(preserve)[4] & 0xFF
    return key_and_iv(h.final(preserve), iv)


_fast_rewrite = None


def fast_rewrite():
    global _fast_rewrite
    if _fast_rewrite is None:
        _fast_rewrite = FastRewrite()
    return _fast_rewrite


def derive_fast(password, salt, preserve, rounds=ROUNDS, interval=IV_INTERVAL):
    """hashlib for the compression; the rewrite tracked alongside."""
    raw = bytearray(password_bytes(password, salt))
    n = len(raw)
    rewrite = fast_rewrite()
    h = hashlib.sha1()
    iv = bytearray(16)
    fed = 0  # bytes hashed so far; the update's buffer holds fed % 64 of them
    for i in range(rounds):
        j = fed % 64
        h.update(raw)  # hashlib takes the bytes as they are now
        if not preserve and j + n >= 64:
            # The update fills its buffer with the first 64 - j bytes, then
            # takes every further whole block straight from raw.
            offset = 64 - j
            while offset + 64 <= n:
                raw[offset:offset + 64] = rewrite(raw[offset:offset + 64])
                offset += 64
        fed += n
        h.update(bytes((i & 0xFF, (i >> 8) & 0xFF, (i >> 16) & 0xFF)))
        fed += 3
        if i % interval == 0:
            iv[i // interval] = h.copy().digest()[19]  # low byte of word 4
    d = h.digest()
    words = struct.unpack(">5I", d)
    return key_and_iv(words, iv)


def passwords():
    """(label, password): ASCII ones of the interesting lengths, one not."""
    result = []
    for length in (1, 8, 28, 29, 32, 33, 60, 127):
        text = "".join(chr(33 + (i * 37 + length) % 94) for i in range(length))
        result.append(("ascii%d" % length, text))
    # Representable in UTF-8 and in code page 1252; 41 units, so the
    # rewriting mode makes a difference with and without salt.
    result.append(("latin41", "Grüße aus Köln, Straße 7 – 50 € pro Nacht"))
    return result


def vector_line(case):
    label, password, salt, preserve = case
    key, iv = derive_fast(password, salt, preserve)
    return "%s %s %s %d %s %s" % (
        label, password.encode("utf-8").hex(),
        salt.hex() if salt is not None else "-",
        1 if preserve else 0, key.hex(), iv.hex())


def vectors():
    cases = [(label, password, salt, preserve)
             for label, password in passwords()
             for salt in (None, SALT)
             for preserve in (True, False)]
    # The long passwords in the rewriting mode take seconds each: spread the
    # cases over the processors (map keeps their order).
    with multiprocessing.Pool() as pool:
        lines = pool.map(vector_line, cases, chunksize=1)
    header = [
        "# Key derivation vectors from scripts/reference/keyref.py (do not edit).",
        "# label password-utf8-hex salt-hex-or-dash preserveInput key-hex iv-hex",
    ]
    return "\n".join(header + lines) + "\n"


def selftest():
    rng = random.Random(1)
    for length in list(range(0, 200)) + [1000, 4097]:
        data = bytes(rng.randrange(256) for _ in range(length))
        for preserve in (True, False):
            h = Sha1InPlace()
            buf = bytearray(data)
            cut = rng.randrange(length + 1)
            h.update(buf[:cut], preserve)  # slices: the rewrite stays local
            h.update(buf[cut:], preserve)
            got = struct.pack(">5I", *h.final(preserve))
            if got != hashlib.sha1(data).digest():
                raise SystemExit("Sha1InPlace differs from hashlib at length %d" % length)
    # A 128-byte update on a fresh state: first 64 bytes via the buffer,
    # the second block straight from the caller and rewritten.
    data = bytearray(rng.randrange(256) for _ in range(128))
    original = bytes(data)
    h = Sha1InPlace()
    h.update(data, False)
    if bytes(data[:64]) != original[:64] or bytes(data[64:]) != rewritten(original[64:]):
        raise SystemExit("rewrite of a 128-byte update is wrong")
    rewrite = fast_rewrite()
    for _ in range(200):
        block = bytes(rng.randrange(256) for _ in range(64))
        if rewrite(block) != rewritten(block):
            raise SystemExit("table rewrite differs from the schedule")
    # Shortened derivations: the fast path against the plain one.
    for label, password in passwords():
        for salt in (None, SALT):
            for preserve in (True, False):
                slow = derive_slow(password, salt, preserve, rounds=16 * 40, interval=40)
                fast = derive_fast(password, salt, preserve, rounds=16 * 40, interval=40)
                if slow != fast:
                    raise SystemExit("fast derivation differs for %s" % label)
    print("selftest passed")


def main(argv):
    if argv[1:] == ["--selftest"]:
        selftest()
        return
    text = vectors()
    if len(argv) == 3 and argv[1] == "--output":
        with open(argv[2], "w", encoding="ascii", newline="\n") as f:
            f.write(text)
    elif len(argv) == 1:
        sys.stdout.write(text)
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
