#!/usr/bin/python3
"""Writes a large JSON answer of `kv get` for the pretty-printing benchmark.

The document is the same bytes for the same size: a seeded generator builds
records of nested objects and arrays whose keys are in no sorted order, with
strings that need escapes or hold non-ASCII text (some written raw, some as
\\u escapes), integers and floats. Next to the records sits a small `edge`
object of values whose text is known to vary between JSON printers (integral
floats, exponents, big integers, U+007F), so a byte comparison can tell those
apart from real faults.

    make_big.py SIZE_BYTES OUTPUT
"""

import json
import random
import sys

SEED = 20240517

WORDS = [
    "alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel",
    "india", "juliett", "kilo", "lima", "mike", "november", "oscar", "papa",
]
# Text that must be escaped, or that is UTF-8 beyond ASCII.
SPICE = [
    'say "hi"', "back\\slash", "line\nbreak", "tab\there", "cr\rlf",
    "bell\u0007", "nul\u0000byte", "esc\u001b[0m", "slash/ok",
    "café", "naïve façade", "日本語のテキスト", "Ελληνικά", "привет",
    "emoji 🎉🚀", "math ∑∫√", "ZWJ 👩‍💻", "BOM\ufeffinside",
]
KEY_POOL = [
    "zeta", "id", "name", "amount", "tags", "owner", "active", "ratio", "meta",
    "created_at", "Zulu", "_private", "alpha", "éclair", "10", "2", "b", "a",
    "history", "notes", "score", "limits", "children", "kind",
]


def encode_string(rng: random.Random, text: str) -> str:
    # Both spellings of non-ASCII text occur in the wild; a reader must treat them alike.
    if rng.random() < 0.2:
        return json.encoder.encode_basestring_ascii(text)
    return json.encoder.encode_basestring(text)


def string(rng: random.Random) -> str:
    roll = rng.random()
    if roll < 0.25:
        return rng.choice(SPICE) + " " + rng.choice(WORDS)
    count = rng.randint(1, 6)
    return " ".join(rng.choice(WORDS) for _ in range(count))


def number(rng: random.Random) -> str:
    roll = rng.random()
    if roll < 0.45:
        return str(rng.randint(-1_000_000, 1_000_000))
    if roll < 0.55:
        return str(rng.randint(0, 2**53))
    if roll < 0.85:
        # Prices, ratios and coordinates: a few decimals.
        return repr(round(rng.uniform(-10_000, 10_000), rng.randint(1, 6)))
    return repr(rng.random())


def value(rng: random.Random, depth: int) -> str:
    roll = rng.random()
    if depth < 4 and roll < 0.12:
        return obj(rng, depth + 1)
    if depth < 4 and roll < 0.22:
        return arr(rng, depth + 1)
    if roll < 0.55:
        return encode_string(rng, string(rng))
    if roll < 0.9:
        return number(rng)
    return rng.choice(["true", "false", "null"])


def obj(rng: random.Random, depth: int) -> str:
    keys = rng.sample(KEY_POOL, rng.randint(0, 7))  # a random order, never a sorted one on purpose
    members = [encode_string(rng, key) + ":" + value(rng, depth) for key in keys]
    return "{" + ",".join(members) + "}"


def arr(rng: random.Random, depth: int) -> str:
    return "[" + ",".join(value(rng, depth) for _ in range(rng.randint(0, 6))) + "]"


def record(rng: random.Random, index: int) -> str:
    members = [
        ('"name"', encode_string(rng, string(rng))),
        ('"id"', str(index)),
        ('"tags"', "[" + ",".join(encode_string(rng, rng.choice(WORDS)) for _ in range(rng.randint(0, 4))) + "]"),
        ('"amount"', number(rng)),
        ('"meta"', obj(rng, 1)),
        ('"active"', rng.choice(["true", "false"])),
        ('"children"', arr(rng, 1)),
    ]
    rng.shuffle(members)
    return "{" + ",".join(k + ":" + v for k, v in members) + "}"


# Values that JSON printers write differently; kept apart so differences are easy to name.
EDGE = (
    '{"integral_float":100.0,"negative_zero":-0.0,"tiny":1e-07,"huge":1.5e+300,'
    '"exp_upper":2E10,"big_int":12345678901234567890,"beyond_int64":-9223372036854775809,'
    '"delete_char":"\\u007f","escaped_solidus":"a\\/b","surrogate_pair":"\\ud83d\\ude00"}'
)


def document(size: int) -> str:
    rng = random.Random(SEED)
    parts = []
    total = 0
    index = 0
    while total < size:
        text = record(rng, index)
        parts.append(text)
        total += len(text.encode("utf-8")) + 1
        index += 1
    records = "[" + ",".join(parts) + "]"
    value_text = '{"version":3,"records":' + records + ',"edge":' + EDGE + ',"count":' + str(index) + "}"
    return '{"value":' + value_text + ',"key":"big"}'


def main() -> None:
    size = int(sys.argv[1])
    text = document(size)
    json.loads(text)  # the generator must only ever write valid JSON
    with open(sys.argv[2], "w", encoding="utf-8", newline="") as out:
        out.write(text)


if __name__ == "__main__":
    main()
