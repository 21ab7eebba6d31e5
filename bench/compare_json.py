#!/usr/bin/python3
"""Compares two pretty-printed JSON texts of the same document and names the differences.

Both sides print one scalar per line with two-blank indents and sorted keys, so
the lines pair up; each differing pair is classed by what differs:

- "number text": the same number spelt differently, told apart further as
  "an integral float's .0" (100.0 / 100), "exponent" (1e-7 / 1e-07, 1.5e300 / 1.5e+300)
  or "digits" (anything else)
- "number value": a different number (an integer beyond 2^53 rounded through a double)
- "string escape": the same string spelt differently (\\u007f / a raw DEL byte)
- "string value": a different string
- "other": anything else (layout, keys)

    compare_json.py LEFT_FILE RIGHT_FILE [LEFT_NAME RIGHT_NAME]

Prints "identical" or a summary; exits 0 when identical, 1 otherwise.
"""

import json
import sys
from collections import OrderedDict

DECODER = json.JSONDecoder()
EXAMPLES = 3


def split_line(line: str) -> tuple[str, str]:
    """Returns (indent and key part, value text) of one pretty-printed line."""
    stripped = line.lstrip(" ")
    head = line[: len(line) - len(stripped)]
    if stripped.startswith('"'):
        try:
            _, end = DECODER.raw_decode(stripped)
        except json.JSONDecodeError:
            return head, stripped
        if stripped[end : end + 2] == ": ":
            head += stripped[: end + 2]
            stripped = stripped[end + 2 :]
    if stripped.endswith(","):
        stripped = stripped[:-1]
    return head, stripped


def scalar(text: str):
    try:
        # Big integers and floats are read exactly, so "same value" means the same number.
        return json.loads(text, parse_float=lambda s: ("float", float(s)), parse_int=lambda s: ("int", int(s)))
    except (json.JSONDecodeError, ValueError):
        return None


def same_number(a, b) -> bool:
    return float(a[1]) == float(b[1]) and (a[0] == "float" or b[0] == "float" or a[1] == b[1])


def classify(left: str, right: str) -> str:
    left_head, left_value = split_line(left)
    right_head, right_value = split_line(right)
    if left_head != right_head:
        return "other"
    a, b = scalar(left_value), scalar(right_value)
    if isinstance(a, tuple) and isinstance(b, tuple):
        if not same_number(a, b):
            return "number value"
        if "e" in left_value.lower() or "e" in right_value.lower():
            return "number text: exponent"
        if left_value.endswith(".0") and left_value[:-2] == right_value or \
                right_value.endswith(".0") and right_value[:-2] == left_value:
            return "number text: an integral float's .0"
        return "number text: digits"
    if isinstance(a, str) and isinstance(b, str):
        return "string escape" if a == b else "string value"
    return "other"


def compare(left_lines: list[str], right_lines: list[str]) -> "OrderedDict[str, list]":
    found: "OrderedDict[str, list]" = OrderedDict()
    if len(left_lines) != len(right_lines):
        found["other"] = [(0, f"{len(left_lines)} lines", f"{len(right_lines)} lines")]
        return found
    for number, (left, right) in enumerate(zip(left_lines, right_lines), start=1):
        if left != right:
            found.setdefault(classify(left, right), []).append((number, left.strip(), right.strip()))
    return found


def main() -> int:
    with open(sys.argv[1], "rb") as f:
        left_bytes = f.read()
    with open(sys.argv[2], "rb") as f:
        right_bytes = f.read()
    names = sys.argv[3:5] if len(sys.argv) >= 5 else ["left", "right"]
    if left_bytes == right_bytes:
        print(f"identical ({len(left_bytes)} bytes)")
        return 0
    left_lines = left_bytes.decode("utf-8", "backslashreplace").split("\n")
    right_lines = right_bytes.decode("utf-8", "backslashreplace").split("\n")
    found = compare(left_lines, right_lines)
    total = sum(len(v) for v in found.values())
    print(f"differ: {names[0]} {len(left_bytes)} bytes, {names[1]} {len(right_bytes)} bytes, "
          f"{total} of {len(left_lines)} lines differ")
    for kind, cases in sorted(found.items(), key=lambda item: -len(item[1])):
        print(f"  {kind}: {len(cases)} lines")
        for number, left, right in cases[:EXAMPLES]:
            print(f"    line {number}: {names[0]} {left!r}  {names[1]} {right!r}")
    return 1


if __name__ == "__main__":
    sys.exit(main())
