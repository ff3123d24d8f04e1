#!/usr/bin/env bash
# Runs check-node.sh against stand-in 'node' programs of several versions.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT

passed=0
failed=0
# version  expected exit status
cases=(
  "18.20.4 1"
  "20.18.3 1"
  "20.19.0 0"
  "20.20.2 0"
  "21.7.3 1"
  "22.11.0 1"
  "22.12.0 0"
  "24.1.0 0"
)
for entry in "${cases[@]}"; do
  read -r version expected <<<"$entry"
  printf '#!/bin/sh\necho %s\n' "$version" >"$fake/node"
  chmod +x "$fake/node"
  output=$(PATH="$fake:$PATH" bash "$here/check-node.sh" 2>&1)
  status=$?
  if [[ $status -ne $expected ]]; then
    echo "FAIL node $version: exit $status, expected $expected"
    failed=$((failed + 1))
  elif [[ $expected -ne 0 && "$output" != *"needs Node.js 20.19 or newer"*"version $version"* ]]; then
    echo "FAIL node $version: the message does not name what is needed and what was found: $output"
    failed=$((failed + 1))
  else
    passed=$((passed + 1))
  fi
done

rm -f "$fake/node"
output=$(PATH="$fake:/usr/bin/no-such-folder" /bin/bash "$here/check-node.sh" 2>&1)
if [[ $? -eq 1 && "$output" == *"no 'node' is on PATH"* ]]; then
  passed=$((passed + 1))
else
  echo "FAIL no node: $output"
  failed=$((failed + 1))
fi

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
