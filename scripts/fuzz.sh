#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz/ with clang (ASan + UBSan) and runs them, each over its
# seeds (written from the test fixtures) and its dictionary, then prints the execs and the findings
# per target. Exits 1 when any target found something (a crash, a broken invariant, a leak, a timeout,
# running out of memory).
#
#   scripts/fuzz.sh                  every target, 60 s each
#   scripts/fuzz.sh TARGET [SECONDS] one target (fuzz_edid_evidence or edid_evidence), several separated
#                                    by commas, or "all"
#   scripts/fuzz.sh --list           the targets
#
# Environment: FUZZ_BUILD_DIR (build/fuzz), FUZZ_JOBS (parallel targets, 1, at most 3), FUZZ_BUILD_JOBS
# (6), FUZZ_LOG_DIR (BUILD/logs), FUZZ_NO_BUILD=1 (run what is built, for several runs over one build). The corpus each target grows is kept in BUILD/corpus/TARGET and feeds
# the next run; findings land in BUILD/findings/TARGET/ and are minimised with
#   BUILD/tests/fuzz/TARGET -minimize_crash=1 -runs=100000 FILE
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:-all}
seconds=${2:-60}
build=${FUZZ_BUILD_DIR:-build/fuzz}
jobs=${FUZZ_JOBS:-1}
build_jobs=${FUZZ_BUILD_JOBS:-6}
logs=${FUZZ_LOG_DIR:-$build/logs}
[ "$jobs" -ge 1 ] 2>/dev/null || jobs=1
[ "$jobs" -le 3 ] || jobs=3
case "$seconds" in '' | *[!0-9]*) echo "fuzz.sh: SECONDS must be a whole number" >&2; exit 2 ;; esac

if ! command -v clang++ >/dev/null; then
  echo "fuzz.sh: clang++ is missing (scripts/packages.sh lists it)" >&2
  exit 2
fi

if [ "${FUZZ_NO_BUILD:-0}" != 1 ]; then
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSIGWEAVE_TESTS=ON -DSIGWEAVE_FUZZ=ON >/dev/null
  else
    cmake "$build" >/dev/null
  fi
  cmake --build "$build" --target sigweave_fuzz -j "$build_jobs" >/dev/null
fi

manifest=$build/tests/fuzz/targets.txt
if [ "$target" = "--list" ]; then
  cut -d' ' -f1 "$manifest"
  exit 0
fi
selected=()
while read -r name seeds dict maxlen; do
  for wanted in ${target//,/ }; do
    if [ "$wanted" = all ] || [ "$wanted" = "$name" ] || [ "fuzz_$wanted" = "$name" ]; then
      selected+=("$name|$seeds|$dict|${maxlen:--}")
      break
    fi
  done
done <"$manifest"
if [ ${#selected[@]} -eq 0 ]; then
  echo "fuzz.sh: no target \"$target\"; the targets are:" >&2
  cut -d' ' -f1 "$manifest" >&2
  exit 2
fi

mkdir -p "$logs"
run_one() {
  local name=$1 seeds=$2 dict=$3 maxlen=$4
  local corpus=$build/corpus/$name findings=$build/findings/$name
  mkdir -p "$corpus" "$findings"
  local args=(-max_total_time="$seconds" -print_final_stats=1 -timeout=25 -rss_limit_mb=2048
    -artifact_prefix="$findings/")
  [ "$dict" != - ] && args+=(-dict="$dict")
  [ "$maxlen" != - ] && args+=(-max_len="$maxlen")
  # A finding stops libFuzzer with a nonzero status; the summary below reports it.
  nice -n 10 "$build/tests/fuzz/$name" "${args[@]}" "$corpus" "$seeds" >"$logs/$name.log" 2>&1 || true
}

started=$(date +%s)
for entry in "${selected[@]}"; do
  IFS='|' read -r name seeds dict maxlen <<<"$entry"
  touch "$build/.run-start-$name"
  if [ "$jobs" -gt 1 ]; then
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    run_one "$name" "$seeds" "$dict" "$maxlen" &
  else
    run_one "$name" "$seeds" "$dict" "$maxlen"
  fi
done
wait

status=0
printf '%-28s %12s %8s %7s %s\n' target execs exec/s corpus findings
for entry in "${selected[@]}"; do
  IFS='|' read -r name _ _ _ <<<"$entry"
  log=$logs/$name.log
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  units=$(find "$build/corpus/$name" -type f | wc -l)
  mapfile -t found < <(find "$build/findings/$name" -type f -newer "$build/.run-start-$name" | sort)
  if [ ${#found[@]} -eq 0 ] && [ -z "$execs" ]; then
    found=("(no final stats: see $log)")
  fi
  if [ ${#found[@]} -eq 0 ]; then
    summary=none
  else
    summary="${found[*]}"
    status=1
  fi
  printf '%-28s %12s %8s %7s %s\n' "$name" "${execs:-?}" "${rate:-?}" "$units" "$summary"
done
echo "ran ${#selected[@]} target(s) for ${seconds} s each in $(($(date +%s) - started)) s; logs in $logs"
exit $status
