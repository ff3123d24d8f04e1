#!/usr/bin/env bash
# Start of the app to the agent server being ready (the moment ensure_server_ready resolves for
# every caller), over several runs, each with a fresh temporary HOME. Prints each run and the mean.
# Usage: scripts/bench-startup.sh [build-folder] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-5}
app="$build/bin/Velmor"
[ -x "$app" ] || { echo "not built: $app" >&2; exit 1; }

if [ -z "${DISPLAY:-}" ] && [ -z "${VELMOR_BENCH_IN_XVFB:-}" ]; then
  exec env VELMOR_BENCH_IN_XVFB=1 xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$0" "$build" "$runs"
fi

one_run() {
  local home runtime start now pid
  home=$(mktemp -d)
  runtime=$(mktemp -d)
  : >"$home/.bashrc"
  start=$(date +%s%N)
  env HOME="$home" XDG_RUNTIME_DIR="$runtime" SHELL=/bin/bash \
    XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" \
    "$app" >"$home/out.log" 2>&1 &
  pid=$!
  local deadline=$((start + 60000000000))
  until grep -q "^Server ready after " "$home/out.log"; do
    now=$(date +%s%N)
    if [ "$now" -gt "$deadline" ]; then
      echo "no ready line within 60 s" >&2
      kill -TERM "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
      cat "$home/out.log" >&2
      return 1
    fi
    sleep 0.002
  done
  now=$(date +%s%N)
  local engine_part
  engine_part=$(grep -m1 "^Server ready after " "$home/out.log" | sed 's/^Server ready after //')
  kill -TERM "$pid"
  wait "$pid" 2>/dev/null || true
  rm -rf "$home" "$runtime"
  echo "$(((now - start) / 1000000)) $engine_part"
}

total=0
for i in $(seq 1 "$runs"); do
  read -r ms engine < <(one_run)
  echo "run $i: app start to server ready ${ms} ms (engine start to healthy: ${engine})"
  total=$((total + ms))
done
echo "mean over $runs runs: $((total / runs)) ms"
