#!/usr/bin/env bash
# cmake --install into a scratch prefix puts every file where users' tools
# look for it: man finds both pages, the programs run from there.
#   cmake_install_test.sh BUILD_DIR
set -euo pipefail
# A command that fails on its own ends the test: say which.
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND (status $?)"' ERR
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

failed=0
for file in bin/ztv bin/ztv-emulator share/man/man1/ztv.1 share/man/man1/ztv-emulator.1 \
  share/bash-completion/completions/ztv share/zsh/site-functions/_ztv; do
  [[ -f $prefix/$file ]] || { echo "FAIL: $file not installed"; failed=1; }
done
for program in ztv ztv-emulator; do
  [[ -x $prefix/bin/$program ]] || { echo "FAIL: bin/$program is not executable"; failed=1; }
  found=$(man -M "$prefix/share/man" -w "$program" 2>&1) || :
  [[ $found == "$prefix/share/man/man1/$program.1" ]] || { echo "FAIL: man finds $found"; failed=1; }
done
cmp -s "$prefix/share/man/man1/ztv.1" "$build/docs/ztv.1" || { echo "FAIL: the installed ztv.1 differs"; failed=1; }
page=$(HOME=$prefix "$prefix/bin/ztv" cat -h)
[[ $page == *'For:'* ]] || { echo "FAIL: the installed ztv does not run"; failed=1; }
usage=$("$prefix/bin/ztv-emulator" --help)
[[ $usage == *'--data DIR'* ]] || { echo "FAIL: the installed emulator does not run"; failed=1; }
exit $failed
