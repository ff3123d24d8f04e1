#!/usr/bin/env bash
# Runs every test (GoogleTest, Vitest, end to end) through CTest, under Xvfb when there is no display,
# with a session D-Bus for the desktop notifications. Tests make their own temporary HOME.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

# An argument list, not a shell function: xvfb-run is a /bin/sh script, which drops exported
# bash functions from the environment on the way through.
# Every test runs once: a test that fails only sometimes has a fault to find, not a retry to hide it.
run_ctest=(ctest --test-dir "$build" --output-on-failure --timeout 600 -j "$(nproc)")

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "${run_ctest[@]}"
else
  exec dbus-run-session -- "${run_ctest[@]}"
fi
