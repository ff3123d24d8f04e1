"""Profile a delimited text file: columns, inferred types, missing values, numeric statistics."""

import argparse
import csv
import math
import sys


def parse_number(text):
    try:
        value = float(text)
    except ValueError:
        return None
    return value if math.isfinite(value) else None


def profile(path, delimiter, limit):
    with open(path, newline="", encoding="utf-8-sig") as handle:
        reader = csv.reader(handle, delimiter=delimiter)
        header = next(reader, None)
        if header is None:
            return None
        columns = [{"name": name or f"column_{i + 1}", "missing": 0, "numbers": [], "texts": 0}
                   for i, name in enumerate(header)]
        rows = 0
        for row in reader:
            if limit and rows >= limit:
                break
            rows += 1
            for i, column in enumerate(columns):
                cell = row[i].strip() if i < len(row) else ""
                if not cell:
                    column["missing"] += 1
                    continue
                number = parse_number(cell)
                if number is None:
                    column["texts"] += 1
                else:
                    column["numbers"].append(number)
    return rows, columns


def describe(column):
    numbers = column["numbers"]
    if not numbers and not column["texts"]:
        return "empty"
    if column["texts"]:
        kind = "text" if not numbers else f"mixed ({len(numbers)} numbers, {column['texts']} texts)"
        return kind
    mean = sum(numbers) / len(numbers)
    sd = math.sqrt(sum((n - mean) ** 2 for n in numbers) / (len(numbers) - 1)) if len(numbers) > 1 else 0.0
    outliers = sum(1 for n in numbers if sd and abs(n - mean) > 3 * sd)
    text = f"number  min {min(numbers):g}  mean {mean:.4g}  max {max(numbers):g}  sd {sd:.4g}"
    return text + (f"  outliers(>3sd) {outliers}" if outliers else "")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("file")
    parser.add_argument("--delimiter", default="comma", choices=["comma", "tab", "semicolon"])
    parser.add_argument("--limit", type=int, default=0, help="profile at most this many rows")
    args = parser.parse_args()
    delimiter = {"comma": ",", "tab": "\t", "semicolon": ";"}[args.delimiter]
    try:
        result = profile(args.file, delimiter, args.limit)
    except (OSError, UnicodeDecodeError, csv.Error) as error:
        print(f"cannot read {args.file}: {error}", file=sys.stderr)
        return 1
    if result is None:
        print(f"{args.file} is empty")
        return 0
    rows, columns = result
    print(f"file: {args.file}")
    print(f"rows: {rows}{' (limited)' if args.limit and rows >= args.limit else ''}")
    print(f"columns: {len(columns)}")
    for column in columns:
        missing = f"missing {column['missing']}" if column["missing"] else "complete"
        print(f"- {column['name']}: {describe(column)}; {missing}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
