#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12, then the npm workspace.
# Safe to run again: apt-get only runs when a package is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake pkg-config git ca-certificates ccache
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  nlohmann-json3-dev libcurl4-openssl-dev libbrotli-dev libsodium-dev
  libsqlite3-dev libpcre2-dev libboost1.81-dev libboost-context1.81-dev libboost-url1.81-dev libarchive-dev libmd4c-dev libmd4c-html0-dev libxml2-dev
  libgtest-dev libgmock-dev libbenchmark-dev libxtst-dev
  xvfb xauth dbus dbus-x11 imagemagick hyperfine xdotool
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  nodejs npm sox ffmpeg util-linux procps psmisc zsh
  fonts-noto-cjk fonts-noto-color-emoji fonts-tlwg-loma
  python3 python3-venv
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# nodejs/npm may come from outside Debian on some machines; a working node is enough.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -q
  $sudo_cmd apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Debian 12's nodejs is too old for the front-end build: say so before npm fails obscurely.
scripts/check-node.sh

if [ -f package-lock.json ]; then
  stamp=node_modules/.velmor-lock-stamp
  if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
    npm ci --no-audit --no-fund
    cp package-lock.json "$stamp"
  fi
fi
