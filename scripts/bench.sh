#!/usr/bin/env bash
# Runs the benchmarks (not part of `make test`): embedded assets, page HTTP client, engine event
# stream and message listing, long engine sessions and large folders, start-up to server ready,
# start-up and memory against a bare WebKitGTK window, the page bridge carrying large texts, and the
# front-end reducer.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

cmake --build "$build" -j "$(nproc)" --target bench_assets bench_http bench_engine
for bench in bench_assets bench_http bench_engine; do
  path=$(find "$build" -type f -name "$bench" -perm -u+x | head -n 1)
  [ -n "$path" ] || { echo "missing $bench" >&2; continue; }
  echo "== $bench"
  "$path" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
done

echo "== engine: 1,000 prompts in one session, a folder of 20,000 ignored files, a session of 10,000 messages, 51.6 MB listed in full, 40 sessions created at once"
node scripts/bench-engine-session.mjs "$build"

echo "== start-up to server ready"
bash scripts/bench-startup.sh "$build" 5

echo "== start-up and memory at rest against the floor"
bash scripts/bench-floor.sh "$build" 5

echo "== terminal printing 10 MB against script to a file"
VELMOR_BUILD_DIR="$build" xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node scripts/bench-terminal.mjs 3

echo "== web process CPU with the terminal panel open and idle"
VELMOR_BUILD_DIR="$build" xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node scripts/bench-terminal-idle.mjs 10

echo "== the page's save on quit with three terminals holding a full scrollback"
VELMOR_BUILD_DIR="$build" xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node scripts/bench-terminal-save.mjs 3 5

echo "== highlighting a 5,000-line file and a 2,000-line diff in the window"
VELMOR_BUILD_DIR="$build" xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node scripts/bench-highlight.mjs 3

echo "== Markdown conversion (md4c) of a 10 KB answer and a 100 KB README"
markdown_inputs="$build/markdown-bench"
node scripts/gen-markdown-bench.mjs "$markdown_inputs"
cmake --build "$build" -j "$(nproc)" --target velmor_markdown_bench
VELMOR_MARKDOWN_BENCH_DIR="$markdown_inputs" "$(find "$build" -type f -name velmor_markdown_bench -perm -u+x | head -n 1)" \
  --benchmark_repetitions=3 --benchmark_report_aggregates_only=true

echo "== clicks in the window: theme, language, a file, a session, the model list"
VELMOR_BUILD_DIR="$build" xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node scripts/bench-clicks.mjs 10

echo "== the shell's Markdown command from the page (1.3 MB and a 20 KB answer) against marked"
VELMOR_BUILD_DIR="$build" xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node scripts/bench-bridge.mjs "$markdown_inputs" 7

echo "== reducer, session page, streamed Markdown"
VELMOR_MARKDOWN_BENCH_DIR="$markdown_inputs" npx vitest bench --run -c app/vitest.bench.config.ts
