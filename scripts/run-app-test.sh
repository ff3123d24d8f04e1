#!/usr/bin/env bash
# Runs run-app.sh against a stand-in app and online services, then interrupts its whole process
# group as Ctrl+C in a terminal does: the app is asked to quit and has time to save, rather than
# being interrupted itself.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fake=$(mktemp -d)
runner=
# Everything still running that this test started: the runner's process group, and the app's own.
cleanup() {
  [[ -n "$runner" ]] && kill -KILL -- "-$runner" 2>/dev/null
  [[ -s "$fake/app.pid" ]] && kill -KILL -- "-$(cat "$fake/app.pid")" 2>/dev/null
  rm -rf "$fake"
}
trap cleanup EXIT

mkdir -p "$fake/bin" "$fake/tools" "$fake/home"
record="$fake/record"
cat >"$fake/bin/Velmor" <<APP
#!/usr/bin/env bash
trap 'echo interrupted >>"$record"; exit 130' INT
trap 'echo asked-to-quit >>"$record"; sleep 0.5; echo saved >>"$record"; exit 0' TERM
echo \$\$ >"$fake/app.pid"
echo started >>"$record"
while :; do sleep 0.1; done
APP
cat >"$fake/tools/velmor-online-services" <<'SERVICES'
#!/usr/bin/env bash
echo "VELMOR_ONLINE_SERVICES_URL=http://127.0.0.1:9"
echo "VELMOR_UPDATER_ENDPOINTS=http://127.0.0.1:9/updates"
while :; do sleep 0.1; done
SERVICES
chmod +x "$fake/bin/Velmor" "$fake/tools/velmor-online-services"

cleanup_round() {
  kill -KILL -- "-$runner" 2>/dev/null
  [[ -s "$fake/app.pid" ]] && kill -KILL -- "-$(cat "$fake/app.pid")" 2>/dev/null
  rm -f "$fake/app.pid"
  runner=
}

failed=0
for services in local configured; do
  : >"$record"
  extra=()
  [[ $services == configured ]] && extra=(VELMOR_ONLINE_SERVICES_URL=http://127.0.0.1:9)
  # A session of its own stands for the terminal's foreground group; a job started in the background
  # here would ignore interrupts, as a foreground one in a terminal does not.
  env --default-signal=INT HOME="$fake/home" XDG_DATA_HOME="$fake/home/data" "${extra[@]}" \
    setsid bash "$here/run-app.sh" "$fake" >"$fake/out" 2>&1 </dev/null &
  runner=$!
  for _ in $(seq 1 100); do
    grep -q started "$record" && break
    sleep 0.1
  done
  kill -INT -- "-$runner"
  for _ in $(seq 1 100); do
    kill -0 "$runner" 2>/dev/null || break
    sleep 0.1
  done
  got=$(tr '\n' ' ' <"$record")
  if kill -0 "$runner" 2>/dev/null; then
    echo "FAIL ($services services): run-app.sh still runs after the interrupt; the app wrote: $got"
    failed=1
  elif [[ "$got" != "started asked-to-quit saved " ]]; then
    echo "FAIL ($services services): the app wrote \"$got\", expected it asked to quit and saved"
    failed=1
  else
    echo "ok ($services services): $got"
  fi
  cleanup_round
done
exit $failed
