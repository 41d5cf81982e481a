#!/usr/bin/env bash
# Builds HalvernClient optimised and runs the relay benchmark against it.
#
#   app/benchmark/run.sh [build-dir] [relay_benchmark.py options...]
#   app/benchmark/run.sh [build-dir] --status [status_benchmark.py options...]
#   app/benchmark/run.sh [build-dir] --large [large_body_benchmark.py options...]
#
# With --status it measures the status page's cost instead (status_benchmark.py),
# with --large the relay of large bodies (large_body_benchmark.py).
#
# Without a build dir (or with "-" in its place) it uses the "bench" preset
# (build/bench). A given build dir is configured Release without tests when
# it has no cache yet. Options after it go to the harness, e.g. --requests 500.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="-"
if [[ $# -gt 0 && ( "$1" == "-" || "$1" != -* ) ]]; then
  build="$1"
  shift
fi

if [[ "$build" == "-" ]]; then
  build="$root/build/bench"
  cmake -S "$root" --preset bench >/dev/null
else
  build="$(mkdir -p "$build" && cd "$build" && pwd)"
  if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DHALVERN_BUILD_TESTS=OFF >/dev/null
  fi
fi
cmake --build "$build" --target HalvernClient -j 2

harness="relay_benchmark.py"
if [[ "${1:-}" == "--status" ]]; then
  harness="status_benchmark.py"
  shift
elif [[ "${1:-}" == "--large" ]]; then
  harness="large_body_benchmark.py"
  shift
fi
exec /usr/bin/python3 "$root/app/benchmark/$harness" \
  --binary "$build/app/HalvernClient" "$@"
