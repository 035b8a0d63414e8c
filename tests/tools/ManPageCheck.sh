#!/bin/sh
# The manual page's SYNOPSIS shows every form the top-level usage lists, as
# the usage writes it.
# Usage: ManPageCheck.sh ENSEMBLE PAGE
set -eu
ensemble="$1"
page="$2"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
"$ensemble" --help | sed -n '/^Usage: /,$p' | sed -n '1s/^Usage: //p; 2,$s/^  or: //p' >"$scratch/forms"
[ "$(wc -l <"$scratch/forms")" -gt 1 ] || { echo "the usage lists one form"; exit 1; }
# Wide enough that no form wraps; no hyphenation or adjusting of its words.
MANWIDTH=1000 LC_ALL=C.UTF-8 man -l -P cat "$page" 2>"$scratch/err" |
  sed -n '/^SYNOPSIS/,/^[A-Z]/{/^ /p}' | sed 's/^ *//; s/‐/-/g; s/−/-/g' >"$scratch/synopsis"
[ ! -s "$scratch/err" ] || { cat "$scratch/err"; exit 1; }
if ! diff -u "$scratch/forms" "$scratch/synopsis"; then
  echo "the manual page's SYNOPSIS differs from the forms of 'ensemble --help'"
  exit 1
fi
