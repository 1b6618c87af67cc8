#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer + UndefinedBehaviorSanitizer, runs every
# test, then builds the fuzzers with clang and runs each for a short, bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh build-test -DQRM_SANITIZE=ON -DQRM_BENCH=OFF
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen
# Lock files of the tests stay in the build tree.
export QRM_LOCK_DIR="$PWD/build-test/locks"
mkdir -p "$QRM_LOCK_DIR"
(cd build-test && ctest --output-on-failure -j2 --timeout 300) | tee build-test/ctest.log
summary=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' build-test/ctest.log | tail -1)
failed=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$summary")
total=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$summary")

# Fuzzers: a short, bounded run each; a crash fails the test run.
FUZZ_SECONDS="${FUZZ_SECONDS:-20}"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DQRM_FUZZ=ON -DQRM_TESTS=OFF -DQRM_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=$(cd tests/fuzz && ls fuzz_*.cpp 2>/dev/null | sed 's/\.cpp$//' | tr '\n' ' ')
[ -n "$targets" ] && cmake --build build-fuzz -j"$(nproc)" --target $targets
for f in build-fuzz/tests/fuzz/fuzz_*; do
  [ -f "$f" ] && [ -x "$f" ] || continue
  name=$(basename "$f")
  corpus="build-fuzz/corpus/$name"
  mkdir -p "$corpus"
  seeds="tests/fuzz/seeds/$name"
  [ -d "$seeds" ] || seeds=""
  echo "fuzz: $name for ${FUZZ_SECONDS}s"
  rc=0
  "$f" -max_total_time="$FUZZ_SECONDS" -rss_limit_mb=2048 -max_len=4096 "$corpus" $seeds \
    > "build-fuzz/$name.log" 2>&1 || rc=$?
  grep -E '^(Done|#[0-9]+.*(DONE|INITED))|ERROR|SUMMARY' "build-fuzz/$name.log" || true
  if [ "$rc" -ne 0 ]; then
    tail -40 "build-fuzz/$name.log"
    echo "fuzz: $name failed"
    exit 1
  fi
done
echo "fuzz: all fuzzers ran clean"
echo "tests: $((total - failed)) passed, $failed failed"
