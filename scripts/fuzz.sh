#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) in build-fuzz and runs each for a bounded
# time, starting from its seed corpus in fuzz/corpus/<target>. Fails when a
# target crashes, leaks, hangs or trips a sanitizer; the input that did it is
# left in build-fuzz/artifacts.
#
#   bash scripts/fuzz.sh [seconds per target]   # default 60; 0 runs the seeds once
#
# Inputs are at most 64 KiB, unless fuzz/<target>.options sets its own
# max_len under [libfuzzer] (seeds longer than the limit would be cut).
#
# TAVRIK_GRAMMAR_DIR points at another tree-sitter-python checkout;
# TAVRIK_JOBS sets the build's parallelism (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
if ! [[ $seconds =~ ^[0-9]+$ ]]; then
  echo "usage: $0 [seconds per target]" >&2
  exit 2
fi
dir=build-fuzz
jobs=${TAVRIK_JOBS:-$(nproc)}
cc=${TAVRIK_FUZZ_CC:-clang-14}
cxx=${TAVRIK_FUZZ_CXX:-clang++-14}

config=(-DCMAKE_BUILD_TYPE=RelWithDebInfo
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1"
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx"
  -DTAVRIK_FUZZ=ON -DTAVRIK_SANITIZE=address,undefined
  -DTAVRIK_BUILD_TESTS=OFF -DTAVRIK_BUILD_BENCH=OFF)
if [[ -n ${TAVRIK_GRAMMAR_DIR:-} ]]; then
  config+=(-DTAVRIK_GRAMMAR_DIR="$TAVRIK_GRAMMAR_DIR")
fi

targets=()
for source in fuzz/*_fuzz.cpp; do
  name=$(basename "$source" .cpp)
  targets+=("$name")
done

echo "fuzz: configuring $dir"
cmake -S . -B "$dir" "${config[@]}" >/dev/null
echo "fuzz: building ${targets[*]}"
cmake --build "$dir" -j"$jobs" --target "${targets[@]}"

export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$dir/artifacts"
failed=()
for name in "${targets[@]}"; do
  # New inputs go to a scratch corpus; the seeds in the repository stay as
  # they are.
  work=$dir/corpus/$name
  mkdir -p "$work"
  seeds=fuzz/corpus/$name
  [[ -d $seeds ]] || seeds=
  log=$dir/$name.log
  echo "fuzz: running $name for ${seconds}s"
  if ((seconds > 0)); then limit=(-max_total_time="$seconds"); else limit=(-runs=0); fi
  max_len=65536
  if [[ -f fuzz/$name.options ]]; then
    set_len=$(sed -n 's/^[[:space:]]*max_len[[:space:]]*=[[:space:]]*\([0-9][0-9]*\)[[:space:]]*$/\1/p' "fuzz/$name.options")
    max_len=${set_len:-$max_len}
  fi
  status=0
  "$dir/fuzz/$name" "${limit[@]}" -timeout=20 -rss_limit_mb=2048 -max_len="$max_len" \
    -print_final_stats=1 -artifact_prefix="$dir/artifacts/$name-" "$work" ${seeds:+"$seeds"} \
    >"$log" 2>&1 || status=$?
  runs=$(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
  if ((status != 0)); then
    echo "fuzz: $name FAILED (exit $status) after ${runs:-?} runs; the end of $log:" >&2
    tail -n 60 "$log" >&2
    failed+=("$name")
  else
    echo "fuzz: $name clean, ${runs:-?} runs"
  fi
done
if ((${#failed[@]})); then
  echo "fuzz: failing targets: ${failed[*]}" >&2
  exit 1
fi
