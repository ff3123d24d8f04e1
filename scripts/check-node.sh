#!/usr/bin/env bash
# Stops with a clear message when the Node.js on PATH is too old for the front-end build.
# Vite 7 needs Node.js 20.19 or newer (22.12 or newer on the 22 line); Debian 12's own nodejs
# package is 18.x. Exit status: 0 when node is recent enough, 1 otherwise.
set -euo pipefail

required_major=20
required_minor=19

if ! command -v node >/dev/null 2>&1; then
  echo "Velmor's front-end build needs Node.js ${required_major}.${required_minor} or newer, and no 'node' is on PATH." >&2
  exit 1
fi

version=$(node -p 'process.versions.node' 2>/dev/null || true)
if [[ ! "$version" =~ ^([0-9]+)\.([0-9]+)\.([0-9]+) ]]; then
  echo "Velmor's front-end build needs Node.js ${required_major}.${required_minor} or newer; could not read the version of $(command -v node)." >&2
  exit 1
fi
major=${BASH_REMATCH[1]}
minor=${BASH_REMATCH[2]}

too_old=0
if ((major < required_major)); then
  too_old=1
elif ((major == required_major && minor < required_minor)); then
  too_old=1
elif ((major == 21)) || ((major == 22 && minor < 12)); then
  too_old=1
fi

if ((too_old)); then
  cat >&2 <<MESSAGE
Velmor's front-end build (Vite 7) needs Node.js ${required_major}.${required_minor} or newer (or 22.12+),
but $(command -v node) is version ${version}.
Debian 12's own 'nodejs' package is 18.x, which is too old. Install a Node.js 20.19+ LTS
release (the Linux binaries from the Node.js download page, or the NodeSource packages for
Debian), make sure 'node' and 'npm' on PATH are that version, then run 'make run' or
'make test' again.
MESSAGE
  exit 1
fi
