#!/usr/bin/env python3
"""Draws how each operation's cost grows with the number of records, ours
beside its baseline, on log scales, as one SVG of small panels: a curve is
read faster than a table. Needs gnuplot; without it, says so and draws
nothing.

usage: plot.py RESULTS.json OUT.svg
"""
import os
import shutil
import subprocess
import sys
import tempfile

from report import FIRST_WARM, OPERATIONS, load


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: plot.py RESULTS.json OUT.svg")
    results, out = load(sys.argv[1]), sys.argv[2]
    if shutil.which("gnuplot") is None:
        print("plot.py: gnuplot is not installed; no plot drawn", file=sys.stderr)
        return
    panels = []
    for name, (text, base_text, _) in OPERATIONS.items():
        sizes = sorted(k[1] for k in results if k[0] == name and k[1] > 0)
        if len(sizes) >= 2:
            panels.append((name, text, base_text, sizes))
    # First and warm readings of the same work side by side: ours after a
    # commit, ours warm, and the first reading's baseline.
    pairs = []
    for text, first, warm in FIRST_WARM:
        sizes = sorted(k[1] for k in results if k[0] == first and (warm, k[1]) in results)
        if sizes:
            pairs.append((text, first, warm, sizes))
    if not panels and not pairs:
        print("plot.py: no operation was measured at two sizes; no plot drawn", file=sys.stderr)
        return
    cols = 3
    rows = (len(panels) + len(pairs) + cols - 1) // cols
    with tempfile.TemporaryDirectory() as tmp:
        script = [f"set terminal svg size {cols * 420},{rows * 300} font 'sans,10'",
                  f"set output '{out}'",
                  f"set multiplot layout {rows},{cols}",
                  "set logscale xy", "set xlabel 'records'", "set ylabel 'ns per call'",
                  "set key top left", "set format x '10^{%L}'", "set grid"]
        for name, text, base_text, sizes in panels:
            data = os.path.join(tmp, name + ".dat")
            with open(data, "w") as f:
                for n in sizes:
                    r = results[(name, n)]
                    f.write(f"{n} {r['ours']} {r['base']}\n")
            title = f"{text} (against {base_text})".replace("'", "")
            script += [f"set title '{title}'",
                       f"plot '{data}' using 1:2 with linespoints title 'Korvo', "
                       f"'{data}' using 1:3 with linespoints title '{base_text}'"]
        for text, first, warm, sizes in pairs:
            data = os.path.join(tmp, first + "-warm.dat")
            with open(data, "w") as f:
                for n in sizes:
                    r, w = results[(first, n)], results[(warm, n)]
                    f.write(f"{n} {r['ours']} {w['ours']} {r['base']}\n")
            base_text = OPERATIONS[first][1].replace("'", "")
            script += [f"set title '{text}: first reading and warm'",
                       f"plot '{data}' using 1:2 with linespoints title 'Korvo, first', "
                       f"'{data}' using 1:3 with linespoints title 'Korvo, warm', "
                       f"'{data}' using 1:4 with linespoints title '{base_text}'"]
        script.append("unset multiplot")
        path = os.path.join(tmp, "plot.gp")
        with open(path, "w") as f:
            f.write("\n".join(script) + "\n")
        subprocess.run(["gnuplot", path], check=True)
    print(f"plot: {out}", file=sys.stderr)


if __name__ == "__main__":
    main()
