#!/usr/bin/env bash
# Drives the generated bash completion the way bash does: COMP_WORDS and
# COMP_CWORD set, _ztv called, COMPREPLY read.
#   bash_completion_test.sh COMPLETION_SCRIPT JOBS_COMPLETION_SCRIPT
set -euo pipefail
# A command that fails on its own ends the test: say which.
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND (status $?)"' ERR
source "$1"
[[ $(complete -p ztv) == "complete -F _ztv ztv" ]] || { echo "FAIL: _ztv is not registered for ztv"; exit 1; }
# ztv-jobs, the build with job execution, has its own.
source "$2"
[[ $(complete -p ztv-jobs) == "complete -F _ztv_jobs ztv-jobs" ]] || {
  echo "FAIL: _ztv_jobs is not registered for ztv-jobs"
  exit 1
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
mkdir data
touch data/a.csv data/b.csv 'data/with space.txt'

failed=0
# check EXPECTED WORD...: completes the last word of the command line; the
# expected candidates are sorted and joined with "|".
check() {
  local want=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  if [[ $1 == ztv-jobs ]]; then _ztv_jobs; else _ztv; fi
  local got=''
  if ((${#COMPREPLY[@]})); then got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd'|'); fi
  if [[ $got != "$want" ]]; then
    echo "FAIL: ${*@Q}: got [$got], want [$want]"
    failed=1
  fi
}

check 'upload-file' ztv upload-f
check 'view-link' ztv view
check '' ztv no-such-word
check '--folder-id|--folders' ztv ls --fold
# Each command's own flags and the global ones; before a command word, only these.
check '-json' ztv ls -jso
check '-json|-json-payload' ztv api -jso
check '-json' ztv -jso
check '-version' ztv -ver
check '-p|-parents' ztv mkdir a -p
check '' ztv ls -portal
check '-portal-id' ztv upload-resource x -portal
check '-government|-groups' ztv ls-spaces -g
# Local paths: the positional arguments of a command that takes paths.
check 'data/a.csv|data/b.csv|data/with space.txt' ztv upload-file data/
check 'data/a.csv' ztv upload-file data/b.csv data/a
check '' ztv ls data/
# Nothing after the first flag is a positional argument.
check '' ztv upload-file -json data/
# Flag values: paths for the flags that take one, nothing for the others.
check 'data/b.csv' ztv upload-file -json -file data/b
check 'data/a.csv' ztv download x -output data/a
check 'data/a.csv' ztv download x --output = data/a
check 'data' ztv download x -output =
check '' ztv upload-file data/a.csv -threads ''
check '' ztv ls -folder-id data/
# A switch takes no value: the word after it is completed as usual.
check '--key' ztv ls -json --ke
check '' ztv download x -recursive ''
# The text flags that take true or false.
check 'false|true' ztv download x -overwrite ''
check 'true' ztv ls -skipverify t
check 'false' ztv download x --overwrite = f
# A flag the command's help page does not show is not offered.
check '' ztv download x -file-i
check '-recursive' ztv download x -recur
# Job execution: its words in ztv-jobs only.
check '' ztv termin
check 'terminate' ztv-jobs termin
check 'run' ztv-jobs ru
check '-json' ztv-jobs run -jso

exit $failed
