#!/usr/bin/env bash
# Builds the tests with sanitizers in a build directory of their own and runs
# them; fails on any failing test or sanitizer report.
#
#   bash scripts/sanitize.sh asan   # AddressSanitizer + UndefinedBehaviorSanitizer, every test (build-asan)
#   bash scripts/sanitize.sh tsan   # ThreadSanitizer, the concurrent tests only (build-tsan)
#
# The tsan run selects the tests labelled `concurrent`: each suite whose
# tests run threads against each other (the index and its moments, the passes,
# the scans, the runtime, the JSON-RPC connection, the language-server
# transcripts, ...) is marked where it is declared with
# TAVRIK_CONCURRENT_SUITE (tests/support/concurrent_suite.hpp), and CMake
# labels its tests. `ctest --test-dir build-tsan -N -L concurrent` lists them.
#
# TAVRIK_GRAMMAR_DIR points at another tree-sitter-python checkout;
# TAVRIK_JOBS sets the build's parallelism (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."

kind=${1:-asan}
case $kind in
  asan) sanitizers=address,undefined ;;
  tsan) sanitizers=thread ;;
  *)
    echo "usage: $0 [asan|tsan]" >&2
    exit 2
    ;;
esac
dir=build-$kind
jobs=${TAVRIK_JOBS:-$(nproc)}

config=(-DCMAKE_BUILD_TYPE=RelWithDebInfo
  # -O1 keeps stacks readable and builds faster; -g1 is enough for line numbers.
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1"
  -DTAVRIK_SANITIZE=$sanitizers -DTAVRIK_BUILD_BENCH=OFF)
if [[ -n ${TAVRIK_GRAMMAR_DIR:-} ]]; then
  config+=(-DTAVRIK_GRAMMAR_DIR="$TAVRIK_GRAMMAR_DIR")
fi

echo "sanitize: configuring $dir ($sanitizers)"
cmake -S . -B "$dir" "${config[@]}" >/dev/null
echo "sanitize: building $dir"
cmake --build "$dir" -j"$jobs"

# Every report fails the test that caused it.
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=0:detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The soak test runs a shorter stream under the sanitizers' slowdown.
export TAVRIK_SOAK_EDITS=${TAVRIK_SOAK_EDITS:-4000}
# So do fewer random projects that SQLAlchemy judges before and after --fix.
export TAVRIK_SQLALCHEMY_SEEDS=${TAVRIK_SQLALCHEMY_SEEDS:-100}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp}

ctest_args=(--test-dir "$dir" --output-on-failure -j"$jobs")
if [[ $kind == tsan ]]; then
  ctest_args+=(-L '^concurrent$' --no-tests=error)
fi
echo "sanitize: running the tests of $dir"
ctest "${ctest_args[@]}"
