#!/usr/bin/python3
"""Turns hyperfine's exports and the memory figures of one run into a Markdown table.

    summarize.py PLAN_FILE

Each line of the plan is tab-separated, one comparison of tolvex with a peer:

    time    LABEL  EXPORT_GLOB  TOLVEX_NAME  PEER_NAME  GOAL  [PEER_EXPORT_GLOB]
    mem     LABEL  TOLVEX_KB    PEER_KB      GOAL
    memabs  LABEL  TOLVEX_KB    BOUND_KB     PEER_NAME  PEER_KB  [PEER_NAME  PEER_KB ...]
    floor   LABEL  EXPORT_GLOB  TOLVEX_NAME  SECONDS    GOAL
    conn    LABEL  TOLVEX_N     PEER_N       MOST
    skip    LABEL  REASON

EXPORT_GLOB names hyperfine's JSON exports (one per round); the times of a command
are pooled over them. TOLVEX_NAME and PEER_NAME are hyperfine command names
(`--command-name`). PEER_EXPORT_GLOB, when given, is where the peer's times are
instead: a peer too slow to share tolvex's rounds is timed in rounds of its own.
GOAL is a bound on the ratio tolvex/peer, such as "<=1.0" ("-" for none).
The ratio is of medians for times and of medians of peak resident sizes for memory.

A memabs line holds tolvex's peak resident size to an absolute bound in kilobytes
instead of to a peer; the peers' peaks are shown beside it for reference, and the
ratio column is tolvex's over the first peer's.

A floor line holds tolvex's time to a computed one, the least the job can take, instead of
a peer's. A conn line compares the connections each side opened; MOST is the most tolvex
may open ("-" for no bound).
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


def memabs_row(label: str, fields: list[str]) -> str:
    mine, bound, peers = float(fields[0]), float(fields[1]), fields[2:]
    if not peers or len(peers) % 2:
        raise SystemExit(f"summarize: memabs {label!r} needs peers as NAME KB pairs")
    names, peaks = peers[0::2], [float(kb) for kb in peers[1::2]]
    peer_text = "; ".join(f"{name} {kilobytes(kb)}" for name, kb in zip(names, peaks))
    ratio = f"{mine / peaks[0]:.2f} ({names[0]})"
    verdict = "yes" if mine <= bound else "**no**"
    return f"| {label} | {kilobytes(mine)} | {peer_text} | {ratio} | ≤ {kilobytes(bound)} | {verdict} |"


def row(fields: list[str]) -> str:
    kind, label = fields[0], fields[1].replace("|", "\\|")
    if kind == "time":
        pattern, tolvex_name, peer_name, goal = fields[2:6]
        peer_pattern = fields[6] if len(fields) > 6 else pattern
        mine = median_of(load_exports(pattern), tolvex_name)
        theirs = median_of(load_exports(peer_pattern), peer_name)
        ratio = mine / theirs
        return f"| {label} | {seconds(mine)} | {seconds(theirs)} | {ratio_text(ratio)} | {goal_text(goal)} | {met(ratio, goal)} |"
    if kind == "floor":
        pattern, tolvex_name, floor, goal = fields[2:6]
        mine, floor = median_of(load_exports(pattern), tolvex_name), float(floor)
        ratio = mine / floor
        return f"| {label} | {seconds(mine)} | {seconds(floor)} (computed) | {ratio_text(ratio)} | {goal_text(goal)} | {met(ratio, goal)} |"
    if kind == "conn":
        mine, theirs, most = int(fields[2]), int(fields[3]), fields[4]
        goal, verdict = ("—", "") if most == "-" else (f"≤ {most}", "yes" if mine <= int(most) else "**no**")
        return f"| {label} | {mine} | {theirs} | {mine / theirs:.2f} | {goal} | {verdict} |"
    if kind == "mem":
        mine, theirs, goal = float(fields[2]), float(fields[3]), fields[4]
        ratio = mine / theirs
        return f"| {label} | {kilobytes(mine)} | {kilobytes(theirs)} | {ratio:.2f} | {goal_text(goal)} | {met(ratio, goal)} |"
    if kind == "memabs":
        return memabs_row(label, fields[2:])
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
