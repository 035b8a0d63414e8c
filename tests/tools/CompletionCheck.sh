#!/bin/sh
# The bash completion offers for each command exactly the options that the
# command's --help text names (--help itself aside), and after "help" only
# words that "ensemble help" tells, and none once it has its command.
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
# What the completion offers after "ensemble WORDS ".
after() {
  bash -c '. "$1"; . "$2"; shift 2
    COMP_WORDS=(ensemble "$@" ""); COMP_CWORD=$(($# + 1)); COMP_LINE="ensemble $* "; COMP_POINT=${#COMP_LINE}
    _ensemble; printf "%s\n" "${COMPREPLY[@]}"' sh "$bash_completion" "$completion" "$@"
}
for words in help "help image"; do
  offered="$(after $words)"
  [ -n "$offered" ] || { echo "the completion offers nothing after $words"; status=1; }
  for word in $offered; do
    if ! "$ensemble" $words "$word" >/dev/null; then
      echo "the completion offers 'ensemble $words $word', which fails"
      status=1
    fi
  done
done
# help takes one command (two words for an image command) and no more.
for words in "help info" "help image info"; do
  offered="$(after $words | tr '\n' ' ')"
  case $offered in
    *[a-z]*) echo "the completion offers [$offered] after '$words', which help refuses"; status=1 ;;
  esac
done
exit $status
