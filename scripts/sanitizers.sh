#!/usr/bin/env bash
# Checked builds, as CI runs them: the whole suite built with
# AddressSanitizer + UndefinedBehaviorSanitizer (leak detection on, the
# first finding stops the program) in build-asan/, and the tests of the
# concurrent parts built with ThreadSanitizer in build-tsan/. Both trees
# are built without optimisation, which compiles the JSON-heavy files
# several times faster than -O2 and optimises nothing away from the checks,
# and with precompiled library headers (ZTV_PCH).
#
# Every report goes to a log folder of the tree, also one from a ztv or
# emulator process that a test started, so a finding fails the run even
# when the test itself only looked at the program's exit status.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

# Suites of the concurrent parts: uploads and folder uploads, asset and
# resource uploads, downloads (batches run in parallel), the live writer,
# the spinner, the worker pool and owners of handles, the transport's pool
# of kept connections and the retry layer's stop after a refused proxy
# login, and every test of a prompt. New tests of these parts are picked up
# by their suite's name.
tsan_tests='^(Upload|Asset|Download|Resource|LiveWriter|Spinner|Workers|Handles|Transport|ProxyLogin|Retry)|Prompt'
# A walk of a thousand folders, one after another: nothing concurrent to
# check, and past the time limit at the thread checker's pace.
tsan_skipped='RecursiveTreeDeeperThanTheBound'

configure() {  # build folder, sanitizers
  cmake -S . -B "$1" -DZTV_SANITIZE="$2" -DZTV_WERROR=ON -DCMAKE_BUILD_TYPE=Debug -DZTV_PCH=ON -DCMAKE_UNITY_BUILD=OFF >/dev/null
}

# Runs ctest in a tree with its log folder; fails on a failed test or on
# any report in the folder.
run_checked() {  # build folder, ctest arguments...
  local tree=$1 logs="$1/sanitizer-logs" status=0
  shift
  rm -rf "$logs"
  mkdir -p "$logs"
  (cd "$tree" && ctest --output-on-failure -j"$(nproc)" --timeout 300 "$@") || status=$?
  if compgen -G "$logs/*" >/dev/null; then
    cat "$logs"/*
    echo "sanitizer reports in $logs" >&2
    return 1
  fi
  return "$status"
}

configure build-asan address,undefined
cmake --build build-asan -j"$(nproc)"
logs="$PWD/build-asan/sanitizer-logs"
# Not the Windows group: the programs it checks, Wine and ztv.exe, carry no
# instrumentation, and build/ runs it already.
ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:log_path=$logs/asan" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$logs/ubsan" \
  run_checked build-asan -E '^WindowsE2E$'

configure build-tsan thread
cmake --build build-tsan -j"$(nproc)" --target ztv_unit_tests ztv_e2e_tests
logs="$PWD/build-tsan/sanitizer-logs"
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp:log_path=$logs/tsan" \
  run_checked build-tsan -R "$tsan_tests" -E "$tsan_skipped"
