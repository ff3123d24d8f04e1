#!/usr/bin/env bash
# Runs every test (GoogleTest, Vitest, end to end) through CTest, under Xvfb when there is no display,
# with a session D-Bus for the desktop notifications. Tests make their own temporary HOME.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

# An argument list, not a shell function: xvfb-run is a /bin/sh script, which drops exported
# bash functions from the environment on the way through.
# A test that fails is run again (up to three runs in all): the end-to-end suites drive a real window
# and a real engine, and a lost key press or event under load must not fail the whole run; a real
# fault fails all three runs.
run_ctest=(ctest --test-dir "$build" --output-on-failure --timeout 600 -j "$(nproc)" --repeat until-pass:3)

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "${run_ctest[@]}"
else
  exec dbus-run-session -- "${run_ctest[@]}"
fi
