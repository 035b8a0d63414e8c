#!/bin/sh
# Replays a fuzz target with a temporary folder and a home of its own, and
# fails when the target leaves anything in either: every fuzzing job runs
# many processes, and none may touch the user's settings.
# Usage: replay-in-scratch.sh TARGET ARGS...
set -u
scratch="$(mktemp -d "${TMPDIR:-/tmp}/kvt-replay.XXXXXX")" || exit 1
home="$(mktemp -d "${TMPDIR:-/tmp}/kvt-replay-home.XXXXXX")" || exit 1
# Libraries' caches (fonts) are theirs, not the target's: kept apart, unchecked.
cache="$(mktemp -d "${TMPDIR:-/tmp}/kvt-replay-cache.XXXXXX")" || exit 1
trap 'rm -rf "$scratch" "$home" "$cache"' EXIT
# The settings and named objects are found through these before the home.
unset XDG_CONFIG_HOME XDG_RUNTIME_DIR
TMPDIR="$scratch" TMP="$scratch" HOME="$home" XDG_CACHE_HOME="$cache" "$@"
status=$?
for folder in "$scratch" "$home"; do
  left="$(ls -A "$folder")"
  if [ -n "$left" ]; then
    [ "$folder" = "$scratch" ] && where="temporary folder" || where="home"
    echo "the target left files in its $where:" $left
    [ "$status" -ne 0 ] || status=1
  fi
done
exit $status
