#!/usr/bin/python3
"""Reads profiler output into the few figures bench/profile reports.

    profile_report.py callgrind FILE      instructions in total and in named parts
    profile_report.py heap FLAMEGRAPH     peak heap split by the phase that allocated it

The callgrind parts are inclusive counts of functions picked by name (the largest
entry that matches), so nested parts overlap: the loader and main are disjoint,
the parts inside main are not meant to add up.
The heap file is heaptrack_print's flame graph text with peak costs
(`--flamegraph-cost-type peak`): one "frame;frame;... bytes" line per stack.
"""

import collections
import re
import subprocess
import sys

# (label, pattern on callgrind_annotate's "file:function" column)
COMPONENTS = [
    ("dynamic loader (start-up relocations)", r"rtld\.c:_dl_start "),
    ("main", r":main \["),
    ("curl_global_init (OpenSSL start-up)", r"curl_global_init \["),
    ("command line: Cli::parse / parse_words", r"tolvex::Cli::parse(_words)?\("),
    ("command tree built and completed", r"tolvex::tree::complete\("),
    ("Config::load (TOML)", r"tolvex::Config::load\("),
    ("curl_easy_perform (transfer)", r"curl_easy_perform \["),
    ("  CA file parsing (X509_STORE_load_file)", r"X509_STORE_load_file \["),
    ("  TLS handshake (SSL_connect)", r"SSL_connect \["),
    ("CheckedJson::parse (the answer checked once)", r"tolvex::CheckedJson::parse\("),
    ("CheckedJson::write_pretty (printed by a second walk)", r"tolvex::CheckedJson::write_pretty\("),
    ("  members listed and sorted as objects open", r"CheckedJson::Printer::list_members\("),
    ("  the largest array, by two threads", r"CheckedJson::Printer::print_split\("),
]

LINE = re.compile(r"^\s*([\d,]+)\s+\([\s\d.]+%\)\s+(.*)$")


def callgrind(path: str) -> None:
    text = subprocess.run(
        ["callgrind_annotate", "--inclusive=yes", "--threshold=100", path],
        check=True, capture_output=True, text=True,
    ).stdout
    total = 0
    best: dict[str, int] = {}
    for line in text.splitlines():
        match = LINE.match(line)
        if not match:
            continue
        count = int(match.group(1).replace(",", ""))
        name = match.group(2)
        if name.startswith("PROGRAM TOTALS"):
            total = count
            continue
        for label, pattern in COMPONENTS:
            if re.search(pattern, name) and count > best.get(label, 0):
                best[label] = count
    print(f"total instructions: {total / 1e6:.2f} M")
    for label, _ in COMPONENTS:
        if label in best:
            print(f"  {label}: {best[label] / 1e6:.2f} M ({100 * best[label] / total:.1f} %)")


# (label, frame that marks the phase); the first phase found in a stack wins.
PHASES = [
    ("printing (print_value: buffer, member lists, second thread)", "print_value"),
    ("the answer's notes (CheckedJson::parse)", "CheckedJson::parse"),
    ("response body (on_body)", "on_body"),
    ("command line", "Cli::parse"),
    ("TLS and HTTP (libcurl, OpenSSL)", "curl_easy_perform"),
]


def heap(path: str) -> None:
    phases: collections.Counter = collections.Counter()
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            stack, _, cost = line.rstrip("\n").rpartition(" ")
            if not cost.isdigit():
                continue
            label = next((name for name, frame in PHASES if frame in stack), "other")
            phases[label] += int(cost)
    total = sum(phases.values())
    print(f"peak heap: {total / 2**20:.1f} MiB")
    for label, cost in phases.most_common():
        print(f"  {label}: {cost / 2**20:.1f} MiB")


def main() -> None:
    kind, path = sys.argv[1], sys.argv[2]
    if kind == "callgrind":
        callgrind(path)
    elif kind == "heap":
        heap(path)
    else:
        raise SystemExit(f"profile_report: unknown kind {kind!r}")


if __name__ == "__main__":
    main()
