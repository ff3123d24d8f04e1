#!/usr/bin/env bash
# Runs every test (GoogleTest, Vitest, end to end) through CTest, under Xvfb when there is no display,
# with a session D-Bus for the desktop notifications. Tests make their own temporary HOME.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

run_ctest() {
  ctest --test-dir "$build" --output-on-failure --timeout 600 -j "$(nproc)"
}

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export -f run_ctest
  export build
  exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- bash -c run_ctest
else
  export -f run_ctest
  export build
  exec dbus-run-session -- bash -c run_ctest
fi
