#!/bin/sh
# The bash completion offers for each command exactly the options that the
# command's --help text names (--help itself aside), and after "help" only
# words that "ensemble help" tells.
# Usage: CompletionCheck.sh ENSEMBLE COMPLETION
set -eu
ensemble="$1"
completion="$2"
bash_completion=/usr/share/bash-completion/bash_completion
status=0
for command in info "image info" "image convert" load save convert view print; do
  named="$("$ensemble" $command --help | grep -o -- '--[a-z][a-z-]*' | grep -vx -- --help | sort -u | tr '\n' ' ')"
  offered="$(bash -c '. "$1"; . "$2"; shift 2
    COMP_WORDS=(ensemble "$@" --); COMP_CWORD=$(($# + 1)); COMP_LINE="ensemble $* --"; COMP_POINT=${#COMP_LINE}
    _ensemble; printf "%s\n" "${COMPREPLY[@]}"' sh "$bash_completion" "$completion" $command |
    grep -vx -- --help | sort -u | tr '\n' ' ')"
  if [ "$named" != "$offered" ]; then
    echo "ensemble $command: --help names [$named], the completion offers [$offered]"
    status=1
  fi
done
offered="$(bash -c '. "$1"; . "$2"
  COMP_WORDS=(ensemble help ""); COMP_CWORD=2; COMP_LINE="ensemble help "; COMP_POINT=${#COMP_LINE}
  _ensemble; printf "%s\n" "${COMPREPLY[@]}"' sh "$bash_completion" "$completion")"
[ -n "$offered" ] || { echo "the completion offers nothing after help"; status=1; }
for word in $offered; do
  if ! "$ensemble" help "$word" >/dev/null; then
    echo "the completion offers 'ensemble help $word', which fails"
    status=1
  fi
done
exit $status
