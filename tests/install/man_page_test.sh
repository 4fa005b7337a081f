#!/usr/bin/env bash
# The generated manual pages format without a complaint (man -l with
# warnings, mandoc -T lint), lexgrog reads their NAME lines, and ztv.1 shows
# each command with the purpose line of the help page the program prints.
#   man_page_test.sh ZTV_BINARY DOCS_DIR
set -euo pipefail
# A command that fails on its own ends the test: say which.
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND (status $?)"' ERR
ztv=$1
docs=$2
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

for page in ztv ztv-emulator; do
  file=$docs/$page.1
  warnings=$(MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null) || fail "man -l $page.1 failed"
  [[ -z $warnings ]] || fail "man -l $page.1 warns: $warnings"
  lint=$(mandoc -T lint -W warning "$file" 2>&1) || fail "mandoc -T lint $page.1: $lint"
  [[ -z $lint ]] || fail "mandoc -T lint $page.1: $lint"
  whatis=$(lexgrog "$file") || fail "lexgrog cannot read $page.1"
  [[ $whatis == "$file: \"$page - "* ]] || fail "lexgrog reads $whatis"
done

text=$(MANWIDTH=200 man -l "$docs/ztv.1" 2>/dev/null)
# The man macros may break lines anywhere; compare texts with single spaces.
flat=$(tr -s ' \n' '  ' <<<"$text")
for section in NAME SYNOPSIS DESCRIPTION COMMANDS FLAGS FILES ENVIRONMENT "EXIT STATUS"; do
  grep -qx "$section" <<<"$text" || fail "no section $section"
done
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
# The subsections that show a help page ("For:"), and the purpose line the
# program prints for each of them with -h.
mapfile -t commands < <(awk '/^   [a-z-]+$/ { word = $1 } /^       For:/ { print word }' <<<"$text")
((${#commands[@]} >= 9)) || fail "only ${#commands[@]} help pages in the manual"
for word in "${commands[@]}"; do
  page=$(HOME=$home "$ztv" "$word" -h) || fail "ztv $word -h failed"
  purpose=$(sed -n 's/^  For:\t*//p' <<<"$page" | tr -s ' \n' '  ')
  [[ -n $purpose ]] || fail "ztv $word -h shows no purpose"
  [[ $flat == *"For: $purpose"* ]] || fail "the manual lacks the purpose of $word: $purpose"
done
for flag in -chunksize -skipverify -duration; do
  grep -q -- "^       $flag " <<<"$text" || fail "no flag $flag"
done
[[ $flat == *'(default 67108864)'* && $flat == *'(default "false")'* ]] || fail "flag defaults missing"
exit $failed
