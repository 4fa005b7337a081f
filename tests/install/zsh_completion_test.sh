#!/usr/bin/env bash
# Runs the generated zsh completion function in zsh with its completion
# builtins replaced by recorders: compadd keeps the candidates matching the
# word being completed (as zsh's default matching does), _files records that
# file names were offered.
#   zsh_completion_test.sh COMPLETION_SCRIPT JOBS_COMPLETION_SCRIPT
set -euo pipefail
script=$1
jobs_script=$2
command -v zsh >/dev/null || { echo "FAIL: zsh is missing (scripts/install-deps.sh installs it)"; exit 1; }
zsh -n "$script"
zsh -n "$jobs_script"
[[ $(head -1 "$jobs_script") == '#compdef ztv-jobs' ]] || { echo "FAIL: $jobs_script does not complete ztv-jobs"; exit 1; }

zsh -f -s "$script" "$jobs_script" <<'ZSH'
script=$1
jobs_script=$2
failed=0
offered=()
compadd() {
  [[ $1 == -- ]] && shift
  local w
  for w in "$@"; do [[ $w == ${cur}* ]] && offered+=("$w"); done
}
_files() { offered+=(FILES) }
compset() { cur=${cur#*=} }
# check EXPECTED WORD...: completes the last word; expected candidates sorted, joined with "|".
check() {
  local want=$1
  shift
  words=("$@")
  CURRENT=$#
  cur=${words[CURRENT]}
  offered=()
  if [[ $1 == ztv-jobs ]]; then source $jobs_script; else source $script; fi
  local got=${(j:|:)${(o)offered}}
  if [[ $got != $want ]]; then
    print -r -- "FAIL: $*: got [$got], want [$want]"
    failed=1
  fi
}

check 'upload-file' ztv upload-f
check '--folder-id|--folders' ztv ls --fold
# Each command's own flags and the global ones.
check '-json' ztv ls -jso
check '-json|-json-payload' ztv api -jso
check '-p|-parents' ztv mkdir a -p
check '' ztv ls -portal
check '-portal-id' ztv upload-resource x -portal
check 'FILES' ztv upload-file data/
check '' ztv ls data/
check '' ztv upload-file -json data/
check 'FILES' ztv download x -output data
check 'FILES' ztv download x -output=data
check '' ztv upload-file x -threads ''
check '--key' ztv ls -json --ke
# The text flags that take true or false.
check 'false|true' ztv download x -overwrite ''
check 'true' ztv ls -skipverify t
check 'false' ztv download x -overwrite=f
check '' ztv download x -recursive ''
# A flag the command's help page does not show is not offered.
check '' ztv download x -file-i
check '-recursive' ztv download x -recur
# Job execution: its words in ztv-jobs only.
check '' ztv termin
check 'terminate' ztv-jobs termin
check '-json' ztv-jobs run -jso
exit $failed
ZSH
