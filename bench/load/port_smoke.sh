#!/usr/bin/env bash
# The smoke run of loadbots --port: pilohost started as a sysop starts it,
# in a temporary folder on a free port, and loadbots calling it twice: the
# first time three bots make their accounts at NEW, the second time they
# log on to the accounts made then.
#
#   port_smoke.sh PILOHOST LOADBOTS MODULE-FOLDER
set -euo pipefail
pilohost=$1 loadbots=$2 module=$3
dir=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2> /dev/null; then
    kill -KILL "$pid"
    wait "$pid" || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
mkdir "$dir/var"
"$pilohost" serve --data "$dir/var" --port 0 --http-port 0 --ssh-port 0 --module "$module" \
  > "$dir/host.log" 2>&1 &
pid=$!
# It serves once it has said its port and the game's thread runs.
port=
for _ in $(seq 300); do
  port=$(sed -n 's/.*serving on 127\.0\.0\.1:\([0-9][0-9]*\).*/\1/p' "$dir/host.log" | head -n 1)
  if [ -n "$port" ] && grep -q "THREAD STARTED" "$dir/host.log"; then break; fi
  port=
  if ! kill -0 "$pid" 2> /dev/null; then break; fi
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "port_smoke: the host did not start:" >&2
  cat "$dir/host.log" >&2
  exit 1
fi
"$loadbots" --port "$port" --register --bots 3 --seconds 2
"$loadbots" --port "$port" --register --bots 3 --seconds 1 --bot-threads 2
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
if [ "$status" -ne 0 ]; then
  echo "port_smoke: the host exited with $status:" >&2
  cat "$dir/host.log" >&2
  exit 1
fi
