#!/usr/bin/env bash
# Builds the fuzz targets (build-fuzz, clang) and runs each for the given
# number of seconds (default 15) from a seed corpus that the region simulator
# makes now:  scripts/fuzz.sh [seconds] [target...]
# FUZZ_JOBS=N runs N targets at a time (default 1); FUZZ_CORPUS=dir keeps the
# grown corpora there (default: a scratch folder removed at the end).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-15}"
shift || true
scripts/build.sh fuzz
root="$PWD"
work="$(mktemp -d /tmp/quellar_fuzz_XXXXXX)"
trap 'rm -rf "$work"' EXIT
corpora="${FUZZ_CORPUS:-$work/corpus}"

# ---- seeds, from small simulated regions
sim="$work/sim"
mkdir -p "$sim"
(cd "$sim" && "$root/build-fuzz/simulate" --out r --regions 2 --n-snps 6,9 --bcor 0 --k 0.6,0.3,0.1 \
   --log > /dev/null)
(cd "$sim" && "$root/build-fuzz/simulate" --out w --n-snps 5 --bcor 2 --digits 4 > /dev/null)
seed() {  # seed <target> <name> <prefix bytes (printf format)> [file]
  mkdir -p "$work/seeds/$1"
  { printf "$3"; [ -n "${4:-}" ] && cat "$4"; true; } > "$work/seeds/$1/$2"
}
mkdir -p "$work/seeds/fuzz_convert"
i=0
for f in $(head -2 "$sim/r1.z" | tail -1) 0.5 -1e-300 NA 0x1p-3 inf 1e400 " 7" +2 4294967295; do
  printf '%s' "$f" > "$work/seeds/fuzz_convert/n$((i++))"
done
seed fuzz_zfile r1 '\000' "$sim/r1.z"
seed fuzz_zfile r2 '\003' "$sim/r2.z"
seed fuzz_ld r1 '\005\000' "$sim/r1.ld"
seed fuzz_ld r2 '\010\007' "$sim/r2.ld"
seed fuzz_ld w1 '\004\003' "$sim/w1.ld"
seed fuzz_bcor r1 '\000' "$sim/r1.bcor"
seed fuzz_bcor r2 '\005' "$sim/r2.bcor"
seed fuzz_bcor w1 '\002' "$sim/w1.bcor"
seed fuzz_kfile r1 '\010' "$sim/r1.k"
seed fuzz_master r '\000' "$sim/r"
seed fuzz_master rk '\034' "$sim/r"
mkdir -p "$work/seeds/fuzz_cli"
printf -- '--sss\n--in-files\n%s\n--n-causal-snps\n3\n--prior-std\n0.05,0.1\n--log\n' "$sim/r" \
  > "$work/seeds/fuzz_cli/sss"
printf -- '--cond\n--in-files\n%s\n--cond-pvalue\n1e-6\n--dataset\n1,2\n' "$sim/r" \
  > "$work/seeds/fuzz_cli/cond"
printf -- '--config\n--in-files\n%s\n--rsids\nrs1000,rs1001\n--prior-k0\n0.5\n' "$sim/r" \
  > "$work/seeds/fuzz_cli/config"

# BGEN files come from the project's own writers, inside the target
mkdir -p "$work/seeds/fuzz_bgen"
: > "$work/empty"
QUELLAR_FUZZ_SEEDS="$work/seeds/fuzz_bgen" build-fuzz/fuzz_bgen "$work/empty" > /dev/null 2>&1 || true

# ---- runs
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  for t in build-fuzz/fuzz_*; do targets+=("$(basename "$t")"); done
fi
run() {
  local t="$1"
  mkdir -p "$corpora/$t"
  # a BGEN file needs room for a compressed block that expands far (a zstd
  # block of 100 KB can state gigabytes); the text readers' faults show in 4 KB
  local maxLen=4096
  [ "$t" = fuzz_bgen ] && maxLen=131072
  # a finding stops the target with a non-zero status and leaves crash-* here
  "build-fuzz/$t" -max_total_time="$seconds" -max_len="$maxLen" -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$root/build-fuzz/$t-" \
    "$corpora/$t" "$work/seeds/$t" > "$work/$t.log" 2>&1 || {
      tail -40 "$work/$t.log"; echo "== $t: FAILED"; return 1; }
  echo "== $t: $(grep -E '^stat::number_of_executed_units' "$work/$t.log" | awk '{print $2}') runs" \
       "in ${seconds} s, $(grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+' "$work/$t.log" | tail -1)," \
       "peak $(grep -E '^stat::peak_rss_mb' "$work/$t.log" | awk '{print $2}') MB, no finding"
}
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}" OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1
jobs="${FUZZ_JOBS:-1}"
status=0
pids=()
for t in "${targets[@]}"; do
  run "$t" &
  pids+=($!)
  if [ "${#pids[@]}" -ge "$jobs" ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for p in "${pids[@]}"; do wait "$p" || status=1; done
exit "$status"
