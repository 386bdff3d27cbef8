#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan+UBSan) and runs each one.
# Usage: scripts/fuzz.sh [smoke|long|totals] [target...]
#   smoke: a short fixed number of runs per target plus every saved crash reproducer (the test
#          command uses it; repeatable, a few seconds per target).
#   long:  a campaign per target, corpus kept in build-fuzz/corpus/; VORN_FUZZ_RUNS executions
#          (when set) or VORN_FUZZ_SECONDS (default 600) each, VORN_FUZZ_JOBS targets at once
#          (default: one per core), VORN_FUZZ_FLAGS more libFuzzer flags, VORN_FUZZ_TIMEOUT the
#          seconds one input may take (default 60: lower it to hunt slow paths) and
#          VORN_FUZZ_MAX_LEN the largest input (default per target). Each campaign is
#          recorded in the ledger fuzz/campaigns.tsv (its executions, outcome and commit).
#   totals: executions per target over the campaigns of the ledger that ended without a finding
#          (status ok, or stopped by hand).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-smoke}; shift || true
ledger=$top/fuzz/campaigns.tsv
if [ "$mode" = totals ]; then
  awk -F'\t' 'NR > 1 && ($4 == "ok" || $4 == "stopped") { n[$2] += $3 } END { for (t in n) printf "%-24s %12d\n", t, n[t] }' "$ledger" | sort
  exit 0
fi
build=${VORN_FUZZ_BUILD:-$top/build-fuzz}
mkdir -p "$build"
CC=clang CXX=clang++ "$top/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVORN_FUZZ=ON -DVORN_GUI=OFF -DVORN_TESTS=OFF -DVORN_BENCH=OFF >"$build/build.log" 2>&1 ||
  { tail -n 40 "$build/build.log"; exit 1; }
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(cd "$build/bin" && ls fuzz_* 2>/dev/null)
fi
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Targets that write scratch files (recovered files, scan files) write them to memory.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  TMPDIR=$(mktemp -d /dev/shm/vorn-fuzz.XXXXXX)
  export TMPDIR
  trap 'rm -rf "$TMPDIR"' EXIT
fi

# Largest input per target: a volume needs room for its structures, a record or a boot sector
# does not, and smaller inputs run faster.
max_len() {
  case $1 in
    fuzz_ntfs_record) echo 16384 ;;
    fuzz_partition) echo 8192 ;;
    fuzz_ext_journal) echo 262144 ;;
    fuzz_ext) echo 131072 ;;
    fuzz_xfs | fuzz_xfs_log) echo 262144 ;;
    *) echo 65536 ;;
  esac
}

# Memory limit per target. The whole carver reads ahead on a thread of its own, one per input, and
# the sanitizer runtime keeps a few hundred bytes for every thread that ever ran: a campaign of
# millions of inputs grows past 2 GB without any of it being the carver's. Single allocations
# above 2 GB stay findings for every target (-malloc_limit_mb).
rss_limit() {
  case $1 in
    fuzz_carve) echo 8192 ;;
    *) echo 2048 ;;
  esac
}

# Seed folders of a target: the committed corpus and the seeds made from real images by the
# seed scripts (fuzz/<dir>/make-seeds.sh TARGET OUTDIR).
seed_dirs() {
  local t=$1 maker
  [ -d "$top/fuzz/corpus/$t" ] && echo "$top/fuzz/corpus/$t"
  for maker in "$top"/fuzz/*/make-seeds.sh; do
    [ -x "$maker" ] && VORN_FUZZ_BIN="$build/bin" "$maker" "$t" "$build/seeds/$t" >/dev/null 2>&1 || true
  done
  [ -d "$build/seeds/$t" ] && echo "$build/seeds/$t"
  return 0
}

# Every saved reproducer of a target must run clean.
check_regressions() {
  local t=$1 regress="$top/fuzz/regressions/$1"
  if [ -d "$regress" ] && [ -n "$(ls -A "$regress")" ]; then
    "$build/bin/$t" -runs=0 "$regress"/* >/dev/null 2>&1 || { echo "FAIL $t: a saved reproducer crashes"; return 1; }
  fi
  return 0
}

executed() { grep -o 'stat::number_of_executed_units: [0-9]*' "$1" | awk '{print $2}'; }

campaign() {
  local t=$1 exe="$build/bin/$1" log="$build/long-$1.log" limit status=ok
  local corpus="$build/corpus/$t"; mkdir -p "$corpus"
  mapfile -t seeds < <(seed_dirs "$t")
  check_regressions "$t" || return 1
  if [ -n "${VORN_FUZZ_RUNS:-}" ]; then limit=-runs=$VORN_FUZZ_RUNS; else limit=-max_total_time=${VORN_FUZZ_SECONDS:-600}; fi
  # Five frames of allocation stack are plenty to place a finding and make allocation-heavy
  # targets much faster; a reproducer runs again with the full stacks.
  ASAN_OPTIONS=$ASAN_OPTIONS:malloc_context_size=5 "$exe" "$limit" ${VORN_FUZZ_FLAGS:-} -timeout="${VORN_FUZZ_TIMEOUT:-60}" \
    -max_len="${VORN_FUZZ_MAX_LEN:-$(max_len "$t")}" \
    -rss_limit_mb="$(rss_limit "$t")" -malloc_limit_mb=2048 -print_final_stats=1 "$corpus" "${seeds[@]}" \
    -artifact_prefix="$build/crash-$t-" >"$log" 2>&1 || status=FINDING
  grep -q 'run interrupted' "$log" && status=stopped
  printf '%s\t%s\t%s\t%s\t%s\n' "$(date -u +%FT%TZ)" "$t" "$(executed "$log")" "$status" "$revision" >>"$ledger"
  echo "$status $t ($(executed "$log") executions, $(grep -o 'exec/s: [0-9]*' "$log" | tail -n 1))"
  [ "$status" != FINDING ] || { grep -v '^#[0-9]' "$log" | tail -n 60; return 1; }
}

smoke() {
  local t=$1 exe="$build/bin/$1" log="$build/$1.log"
  local corpus="$build/corpus/$t"; mkdir -p "$corpus"
  mapfile -t seeds < <(seed_dirs "$t")
  check_regressions "$t" || return 1
  if "$exe" -runs="${VORN_FUZZ_RUNS:-5000}" -seed=1 -timeout=60 -print_final_stats=1 -max_len="$(max_len "$t")" \
       "$corpus" "${seeds[@]}" -artifact_prefix="$build/crash-$t-" >"$log" 2>&1; then
    echo "ok   $t ($(executed "$log") runs)"
  else
    echo "FAIL $t"; tail -n 40 "$log"; return 1
  fi
}

failed=0
if [ "$mode" = long ]; then
  # The commit the campaigns ran on, marked when the tree had changes of its own (the ledger aside).
  revision=$(git -C "$top" rev-parse --short HEAD 2>/dev/null || echo unknown)
  [ -z "$(git -C "$top" status --porcelain --untracked-files=no -- . ':!fuzz/campaigns.tsv' 2>/dev/null)" ] ||
    revision=$revision+
  jobs=${VORN_FUZZ_JOBS:-$(nproc)}
  results=$(mktemp -d); trap 'rm -rf "$results" "${TMPDIR:-}"' EXIT
  for t in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
    (campaign "$t" || touch "$results/$t") &
  done
  wait
  [ -z "$(ls -A "$results")" ] || failed=1
else
  for t in "${targets[@]}"; do smoke "$t" || failed=1; done
fi
exit $failed
