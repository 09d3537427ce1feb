#!/usr/bin/env bash
# Builds and runs the whole suite: release build, address and thread sanitizer builds, short fuzz
# runs; ends with ctest's summary.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
jobs=$(nproc)
# New build folders use Ninja (it keeps both cores busy across folders); existing ones keep theirs.
export CMAKE_GENERATOR=${CMAKE_GENERATOR:-Ninja}

for preset in default asan tsan fuzz; do
  cmake --preset "$preset" >/dev/null
done
# Two lanes of builds, the longest first, so both cores stay busy to the end: the stretches where
# one build runs a single job (precompiled headers, the large test units, the links) leave a core
# that the other lane fills. The fuzz runs are short and CPU-bound; they take the lane that ends
# first.
lane_sanitizers() {
  cmake --build --preset asan -j "$jobs"
  cmake --build --preset fuzz -j "$jobs"
  ctest --preset fuzz -j "$jobs"
}
lane_release() {
  cmake --build --preset tsan -j "$jobs"
  cmake --build --preset default -j "$jobs"
}
lane_sanitizers &
first=$!
lane_release &
second=$!
status=0
wait "$first" || status=$?
wait "$second" || status=$?
[ "$status" -eq 0 ] || exit "$status"

# Twice as many tests as cores: most of them spend their time waiting on sockets, deadlines and
# child processes, so the cores would otherwise sit half idle.
tests_at_once=$((jobs * 2))
ctest --preset asan -j "$tests_at_once"
ctest --preset tsan -j "$tests_at_once"
ctest --preset default -j "$tests_at_once"
