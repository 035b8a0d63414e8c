#!/bin/sh
# A shared library exports exactly the symbols named, as a container that
# links it directly binds them: nothing else of the process interposes.
# Usage: ExportsCheck.sh NM LIBRARY SYMBOL...
set -eu
nm="$1"
library="$2"
shift 2
exported="$("$nm" -D --defined-only --format=just-symbols "$library" | sort | tr '\n' ' ')"
named="$(printf '%s\n' "$@" | sort | tr '\n' ' ')"
if [ "$exported" != "$named" ]; then
  echo "$library exports [$exported], not [$named]"
  exit 1
fi
