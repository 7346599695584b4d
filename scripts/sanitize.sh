#!/usr/bin/env bash
# Sanitizer builds of the tests, each in a build directory of its own:
#   address    build-asan: AddressSanitizer and UndefinedBehaviorSanitizer, every test
#   thread     build-tsan: ThreadSanitizer, the tests of concurrent use only
# Qt itself is not instrumented. LeakSanitizer takes tests/lsan.supp, which names leaks
# inside Qt and system libraries only. ThreadSanitizer runs with
# ignore_noninstrumented_modules=1: memory that Qt's own (uninstrumented) code frees or
# copies is not taken for a race in ours, while every access our code makes is checked.
# Tasks handed to Qt's thread pool while all its threads are busy pass through Qt's own
# futex lock, which the sanitizer cannot see; the concurrent tests let the pool go idle
# before they start one, and the tests that need a busy pool (tst_nodes) stay out.
#
# usage: bash scripts/sanitize.sh [address|thread|all]   (default: all)
set -euo pipefail

main() {
    cd "$(dirname "$0")/.."
    local which=${1:-all}
    local jobs
    jobs=$(nproc)
    export QT_QPA_PLATFORM=offscreen
    if [[ $which == address || $which == all ]]; then
        cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DTOOLKIT_SANITIZERS=address,undefined >/dev/null
        cmake --build build-asan -j "$jobs"
        LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp" \
            ASAN_OPTIONS="detect_leaks=1" \
            UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
            ctest --test-dir build-asan --output-on-failure
    fi
    if [[ $which == thread || $which == all ]]; then
        local tests=(tst_concurrency tst_metadatatable tst_datafile tst_algorithmoperation)
        cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOOLKIT_SANITIZERS=thread >/dev/null
        cmake --build build-tsan -j "$jobs" --target "${tests[@]}"
        # Without address-space randomisation: ThreadSanitizer refuses some kernels' layouts.
        local run=(setarch "$(uname -m)" -R)
        export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1"
        local status=0
        "${run[@]}" build-tsan/tests/tst_concurrency || status=1
        "${run[@]}" build-tsan/tests/tst_metadatatable concurrentReadersAndWriter || status=1
        "${run[@]}" build-tsan/tests/tst_datafile concurrentMapAndSave || status=1
        "${run[@]}" build-tsan/tests/tst_algorithmoperation || status=1
        return "$status"
    fi
}

main "$@"
