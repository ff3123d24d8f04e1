#!/usr/bin/env bash
# `make run`: starts the app. Without a configured gateway (VELMOR_ONLINE_SERVICES_URL unset) it first
# starts the local stand-in of the online services, with the engine's demo model behind its chat
# endpoint, so a new user can sign up, log in and chat offline; both stop when the app exits.
# Accounts and records stay in ~/.local/share/velmor-online-services.
set -euo pipefail

build=${1:?usage: run-app.sh BUILD_DIR}
app="$build/bin/Velmor"

# Ctrl+C in the terminal reaches its whole foreground process group, the app's web processes too,
# which would end before the page could save what it holds. So the app runs in a session of its
# own, and an interrupt here asks it to quit as its window's close would, then waits for it.
run_app() {
  setsid "$app" &
  local app_pid=$! status=0
  trap 'kill -TERM "$app_pid" 2>/dev/null || true' INT TERM HUP
  wait "$app_pid" || status=$?
  while kill -0 "$app_pid" 2>/dev/null; do
    status=0
    wait "$app_pid" || status=$?
  done
  return "$status"
}

if [[ -n "${VELMOR_ONLINE_SERVICES_URL:-}" ]]; then
  run_app
  exit
fi

services="$build/tools/velmor-online-services"
engine="$build/bin/fernwick-cli"
data="${XDG_DATA_HOME:-$HOME/.local/share}/velmor-online-services"
mkdir -p "$data"
chmod 700 "$data"
log="$data/services.log"
run_dir=$(mktemp -d)
pids=()

stop_all() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$run_dir"
}
trap stop_all EXIT
trap 'exit 130' INT TERM

# Waits until FILE holds a line starting with PREFIX and prints the rest of that line.
wait_for_line() {
  local file=$1 prefix=$2 pid=$3 line
  for _ in $(seq 1 100); do
    line=$(grep -m1 "^$prefix" "$file" 2>/dev/null || true)
    if [[ -n "$line" ]]; then
      printf '%s\n' "${line#"$prefix"}"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  return 1
}

model_args=()
if [[ -x "$engine" ]]; then
  "$engine" model-service --port 0 >"$run_dir/model.out" 2>>"$log" &
  pids+=($!)
  if model_url=$(wait_for_line "$run_dir/model.out" "model service listening on " "${pids[-1]}"); then
    model_args=(--model-service "$model_url/v1")
  else
    echo "run-app: the engine's demo model did not start; chat answers will be echoes" >&2
  fi
fi

"$services" --data "$data" --port 0 "${model_args[@]}" >"$run_dir/services.out" 2>>"$log" &
pids+=($!)
if ! wait_for_line "$run_dir/services.out" "VELMOR_UPDATER_ENDPOINTS=" "${pids[-1]}" >/dev/null; then
  echo "run-app: the online services stand-in did not start; see $log" >&2
  exit 1
fi
while IFS= read -r line; do
  [[ "$line" == VELMOR_*=* ]] && export "${line?}"
done <"$run_dir/services.out"

echo "Online services stand-in: $VELMOR_ONLINE_SERVICES_URL (log: $log)"
echo "  SMS codes appear below; WeChat logins are approved at $VELMOR_ONLINE_SERVICES_URL/wechat-api/approve"
# SMS codes and waiting WeChat logins are shown here, as a phone would show them.
tail -n0 -F --pid=$$ "$log" 2>/dev/null | grep --line-buffered -E 'sms code for|wechat login waiting' &
pids+=($!)

run_app
