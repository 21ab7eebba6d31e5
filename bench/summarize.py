#!/usr/bin/python3
"""Turns hyperfine's exports and the memory figures of one run into a Markdown table.

    summarize.py PLAN_FILE

Each line of the plan is tab-separated, one comparison of tolvex with a peer:

    time  LABEL  EXPORT_GLOB  TOLVEX_NAME  PEER_NAME  GOAL
    mem   LABEL  TOLVEX_KB    PEER_KB      GOAL
    skip  LABEL  REASON

EXPORT_GLOB names hyperfine's JSON exports (one per round); the times of a command
are pooled over them. TOLVEX_NAME and PEER_NAME are hyperfine command names
(`--command-name`).
GOAL is a bound on the ratio tolvex/peer, such as "<=1.0" ("-" for none).
The ratio is of medians for times and of medians of peak resident sizes for memory.
"""

import glob
import json
import statistics
import sys


def median_of(exports: list[dict], name: str) -> float:
    times = []
    for export in exports:
        for result in export["results"]:
            if result["command"] == name:
                times.extend(result["times"])
    if not times:
        raise SystemExit(f"summarize: no command named {name!r} in the exports")
    return statistics.median(times)


def load_exports(pattern: str) -> list[dict]:
    exports = []
    for path in sorted(glob.glob(pattern)):
        with open(path, encoding="utf-8") as f:
            exports.append(json.load(f))
    if not exports:
        raise SystemExit(f"summarize: no export matches {pattern}")
    return exports


def seconds(value: float) -> str:
    if value >= 1:
        return f"{value:.2f} s"
    if value >= 0.01:
        return f"{value * 1000:.1f} ms"
    return f"{value * 1000:.2f} ms"


def kilobytes(value: float) -> str:
    return f"{value / 1024:.1f} MiB"


def goal_text(goal: str) -> str:
    if goal == "-":
        return "—"
    bound = float(goal[2:])
    if bound < 1:
        return f"≤ {bound:g} (≥ {1 / bound:.3g}× faster)" if bound < 0.5 else f"≤ {bound:g}"
    return f"≤ {bound:g}"


def met(ratio: float, goal: str) -> str:
    if goal == "-":
        return ""
    if not goal.startswith("<="):
        raise SystemExit(f"summarize: unknown goal {goal!r}")
    return "yes" if ratio <= float(goal[2:]) else "**no**"


def ratio_text(ratio: float) -> str:
    text = f"{ratio:.2f}"
    if ratio < 0.5:
        text += f" ({1 / ratio:.1f}× faster)"
    elif ratio > 2:
        text += f" ({ratio:.1f}× slower)"
    return text


def row(fields: list[str]) -> str:
    kind, label = fields[0], fields[1].replace("|", "\\|")
    if kind == "time":
        pattern, tolvex_name, peer_name, goal = fields[2:6]
        exports = load_exports(pattern)
        mine, theirs = median_of(exports, tolvex_name), median_of(exports, peer_name)
        ratio = mine / theirs
        return f"| {label} | {seconds(mine)} | {seconds(theirs)} | {ratio_text(ratio)} | {goal_text(goal)} | {met(ratio, goal)} |"
    if kind == "mem":
        mine, theirs, goal = float(fields[2]), float(fields[3]), fields[4]
        ratio = mine / theirs
        return f"| {label} | {kilobytes(mine)} | {kilobytes(theirs)} | {ratio:.2f} | {goal_text(goal)} | {met(ratio, goal)} |"
    if kind == "skip":
        return f"| {label} | not measured: {fields[2]} | | | | |"
    raise SystemExit(f"summarize: unknown line kind {kind!r}")


def main() -> None:
    print("| comparison | tolvex (median) | peer (median) | ratio tolvex/peer | goal | met |")
    print("|---|---|---|---|---|---|")
    with open(sys.argv[1], encoding="utf-8") as plan:
        for line in plan:
            line = line.rstrip("\n")
            if line:
                print(row(line.split("\t")))


if __name__ == "__main__":
    main()
