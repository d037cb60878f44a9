#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/, clang with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) into build-fuzz/ and runs each for the given number of
# seconds (default 60):
#   scripts/fuzz.sh [seconds] [target...]      e.g. scripts/fuzz.sh 600 header address
# Each target starts from its seed corpus fuzz/corpus/<target>/ and keeps what it
# learns in build-fuzz/corpus/<target>/ (not in the repository). A finding (a crash, a
# sanitizer report or a failed property check) is saved as
# build-fuzz/findings/<target>/crash-* and makes the script fail; replay it with
#   build-fuzz/bin/fuzz_<target> build-fuzz/findings/<target>/crash-...
# EMAILING_FUZZ_RUNS=<n> also ends each target after n executions, whichever comes
# first. The summary gives the executions of each target and its findings.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. scripts/lib.sh

seconds=${1:-60}
shift || true
fuzzdir=${EMAILING_FUZZ_BUILD_DIR:-$root/build-fuzz}
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for d in "$root"/fuzz/corpus/*/; do targets+=("$(basename "$d")"); done
fi

say "Building the fuzz targets into ${fuzzdir#"$root"/}"
cmake -S "$root/fuzz" -B "$fuzzdir" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$fuzzdir" -j"$(nproc)" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=0
summary=()
for t in "${targets[@]}"; do
    corpus=$fuzzdir/corpus/$t
    findings=$fuzzdir/findings/$t
    mkdir -p "$corpus" "$findings"
    say "Fuzzing $t for $seconds s"
    log=$fuzzdir/findings/$t.log
    before=$(find "$findings" -maxdepth 1 -type f | wc -l)
    rc=0
    "$fuzzdir/bin/fuzz_$t" -max_total_time="$seconds" -runs="${EMAILING_FUZZ_RUNS:--1}" \
        -print_final_stats=1 -timeout=10 \
        -rss_limit_mb=4096 -artifact_prefix="$findings/" "$corpus" "$root/fuzz/corpus/$t" \
        >"$log" 2>&1 || rc=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    found=$(($(find "$findings" -maxdepth 1 -type f | wc -l) - before))
    if [ $rc -ne 0 ]; then
        failed=1
        tail -n 40 "$log" >&2
    fi
    summary+=("$(printf '%-14s %12s executions  findings: %s%s' "$t" "${runs:-?}" "$found" \
        "$([ $rc -ne 0 ] && echo "  (FAILED, see ${log#"$root"/})")")")
done
say "Fuzzing summary ($seconds s per target)"
printf '  %s\n' "${summary[@]}" >&2
exit $failed
