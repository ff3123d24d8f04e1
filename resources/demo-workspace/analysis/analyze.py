"""Summary of the sleep study: means, standard deviations and correlations.

Run from the project folder:  python3 analysis/analyze.py
Only the standard library is used, so it runs on any Python 3.8 or newer.
"""

import csv
import math
import statistics
from pathlib import Path

DATA = Path(__file__).resolve().parent.parent / "data" / "sleep-study.csv"
FIELDS = ("sleep_hours", "study_hours", "quiz_score")


def load_rows(path):
    """Rows with every field present; rows with a gap are reported and left out."""
    complete, skipped = [], []
    with open(path, newline="", encoding="utf-8") as handle:
        for row in csv.DictReader(handle):
            if any(not row[name].strip() for name in FIELDS):
                skipped.append(row["student"])
                continue
            complete.append({name: float(row[name]) for name in FIELDS})
    return complete, skipped


def pearson(xs, ys):
    mean_x, mean_y = statistics.fmean(xs), statistics.fmean(ys)
    cov = sum((x - mean_x) * (y - mean_y) for x, y in zip(xs, ys))
    spread = math.sqrt(sum((x - mean_x) ** 2 for x in xs) * sum((y - mean_y) ** 2 for y in ys))
    return cov / spread if spread else float("nan")


def main():
    rows, skipped = load_rows(DATA)
    print(f"students with complete data: {len(rows)}")
    if skipped:
        print(f"left out (missing values): {', '.join(skipped)}")
    print()
    print(f"{'field':<12} {'mean':>8} {'sd':>8} {'min':>6} {'max':>6}")
    for name in FIELDS:
        values = [row[name] for row in rows]
        print(f"{name:<12} {statistics.fmean(values):>8.2f} {statistics.stdev(values):>8.2f} "
              f"{min(values):>6.1f} {max(values):>6.1f}")
    print()
    for a, b in (("sleep_hours", "quiz_score"), ("study_hours", "quiz_score"), ("sleep_hours", "study_hours")):
        r = pearson([row[a] for row in rows], [row[b] for row in rows])
        print(f"r({a}, {b}) = {r:+.3f}")


if __name__ == "__main__":
    main()
