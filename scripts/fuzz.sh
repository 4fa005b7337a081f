#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ into build-fuzz/ (clang 19, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs each one from
# its seed corpus fuzz/corpus/<name>.
#
#   bash scripts/fuzz.sh                      every target for a fixed number of runs (CI)
#   bash scripts/fuzz.sh --runs N             the same with N runs each
#   bash scripts/fuzz.sh --seconds S [--jobs J] [TARGET...]
#                                             every target (or those named) for S seconds,
#                                             J at a time (default 1)
#
# A run stops at the first input that breaks a property of its target or
# makes a sanitizer report; that input is kept in build-fuzz/findings/<name>/
# and the script fails. Inputs that reach new code go to build-fuzz/corpus/<name>,
# never into the seeds of the repository. The last lines give the executions
# and the outcome of every target.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=50000
seconds=""
jobs=1
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done

bash scripts/install-deps.sh --fuzz
# -O1 with line tables: what fuzzing is usually built with, a third of the
# build time of -O2 with full debug information.
cmake -S . -B build-fuzz -DZTV_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++-19 -DZTV_WERROR=ON \
  -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -gline-tables-only" >/dev/null
cmake --build build-fuzz -j"$(nproc)"

if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/*_fuzz.cpp; do
    name=$(basename "$source" .cpp)
    targets+=("${name%_fuzz}")
  done
fi

# One target: a fixed number of runs from a fixed seed, or a time limit.
run_target() {
  local name=$1 out=build-fuzz
  mkdir -p "$out/corpus/$name" "$out/findings/$name" "$out/logs"
  local limit=(-runs="$runs" -seed=1)
  [ -n "$seconds" ] && limit=(-max_total_time="$seconds")
  if "$out/fuzz/${name}_fuzz" "${limit[@]}" -max_len=16384 -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$out/findings/$name/" "$out/corpus/$name" "fuzz/corpus/$name" \
       >"$out/logs/$name.log" 2>&1; then
    result=ok
  else
    result="FINDING (see $out/logs/$name.log)"
  fi
  local executed
  executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/logs/$name.log" | tail -1)
  printf '%-14s %12s executions  %s\n' "$name" "${executed:-?}" "$result"
}
export -f run_target
export runs seconds

mkdir -p build-fuzz/logs
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_target "$@"' _ {} | tee build-fuzz/logs/summary
! grep -q FINDING build-fuzz/logs/summary
