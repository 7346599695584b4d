#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/) and runs each one in turn for
# SECONDS (default 600) or FUZZ_RUNS executions (default 1000000), whichever ends first,
# at the lowest priority and one process at a time. Seeds come from fuzz/corpus/<target>;
# what a run adds is kept in build-fuzz/corpus/<target>, and a crash, leak or hang is
# written to build-fuzz/artifacts/<target>/. Prints executions and coverage per target;
# exits non-zero when any target failed.
#
# usage: bash scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail

# All in one function: bash reads it whole before running, so editing this file during a
# long run cannot change what the run does.
main() {
    cd "$(dirname "$0")/.."

    seconds=${1:-600}
    shift || true
    runs=${FUZZ_RUNS:-1000000}
    targets=("$@")
    ((${#targets[@]})) || targets=(datafile metadatajson modelfile metadata paste settings csv)

    packages=(clang libclang-rt-14-dev cmake make qtbase5-dev qtbase5-dev-tools libqt5svg5-dev)
    missing=()
    for package in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
            || missing+=("$package")
    done
    if ((${#missing[@]})); then
        sudo_cmd=()
        [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
        "${sudo_cmd[@]}" apt-get update -qq
        DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi

    build=build-fuzz
    nice -n 19 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
        -DTOOLKIT_BUILD_FUZZERS=ON -DTOOLKIT_BUILD_TESTS=OFF >/dev/null
    nice -n 19 cmake --build "$build" -j "$(nproc)" --target fuzzers

    export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
    export ASAN_OPTIONS="detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

    declare -A dictionaries=([datafile]=json.dict [metadatajson]=json.dict [metadata]=json.dict
                             [settings]=ini.dict)
    # Targets that parse JSON need whole allocation stacks to tell Qt's own JSON parser leak
    # (see tests/lsan.supp) from ours; that unwinding makes them about four times slower.
    declare -A json_targets=([datafile]=1 [metadatajson]=1 [metadata]=1)
    status=0
    summary=()
    for target in "${targets[@]}"; do
        corpus="$build/corpus/$target"
        artifacts="$build/artifacts/$target/"
        log="$build/fuzz-$target.log"
        mkdir -p "$corpus" "$artifacts"
        options=(-max_total_time="$seconds" -runs="$runs" -timeout=10 -rss_limit_mb=2048
                 -max_len=8192 -print_final_stats=1 -artifact_prefix="$artifacts")
        dictionary=${dictionaries[$target]:-}
        [ -z "$dictionary" ] || options+=(-dict="fuzz/$dictionary")
        echo "== fuzz_$target: ${seconds}s or $runs runs"
        asan_options=$ASAN_OPTIONS
        [ -z "${json_targets[$target]:-}" ] || asan_options+=":fast_unwind_on_malloc=0:malloc_context_size=12"
        if ASAN_OPTIONS=$asan_options nice -n 19 "$build/fuzz/fuzz_$target" "${options[@]}" \
            "$corpus" "fuzz/corpus/$target" >"$log" 2>&1; then
            result=ok
        else
            result="FAILED (see $log and $artifacts)"
            status=1
        fi
        done_line=$(grep -E '^#[0-9]+.*(DONE|cov:)' "$log" | tail -1 || true)
        execs=$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}' || true)
        summary+=("fuzz_$target: $result; executions ${execs:-?}; last: ${done_line:-none}")
    done
    printf '%s\n' "${summary[@]}"
    exit "$status"
}

main "$@"
