#!/usr/bin/env bash
# Start-up time and memory at rest of the app against the floor, a bare WebKitGTK window showing a
# trivial custom-scheme page (scripts/bench-floor.cpp, built here). Prints each run, the medians
# and the two ratios. Usage: scripts/bench-floor.sh [build-folder] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-5}
app="$build/bin/Velmor"
[ -x "$app" ] || { echo "not built: $app" >&2; exit 1; }

floor="$build/bench/velmor-floor"
if [ ! -x "$floor" ] || [ scripts/bench-floor.cpp -nt "$floor" ]; then
  mkdir -p "$build/bench"
  # shellcheck disable=SC2046
  g++ -O2 -o "$floor" scripts/bench-floor.cpp $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${VELMOR_BENCH_IN_XVFB:-}" ]; then
  exec env VELMOR_BENCH_IN_XVFB=1 xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$0" "$build" "$runs"
fi

node scripts/bench-floor.mjs "$(realpath "$app")" "$(realpath "$floor")" "$runs"
