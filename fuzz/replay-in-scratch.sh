#!/bin/sh
# Replays a fuzz target with a temporary folder of its own, and fails when
# the target leaves anything in it: every fuzzing job runs many processes.
# Usage: replay-in-scratch.sh TARGET ARGS...
set -u
scratch="$(mktemp -d "${TMPDIR:-/tmp}/kvt-replay.XXXXXX")" || exit 1
trap 'rm -rf "$scratch"' EXIT
TMPDIR="$scratch" TMP="$scratch" "$@"
status=$?
left="$(ls -A "$scratch")"
if [ -n "$left" ]; then
  echo "the target left files in its temporary folder:" $left
  [ "$status" -ne 0 ] || status=1
fi
exit $status
