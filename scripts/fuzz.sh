#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each for the
# given number of seconds (default 600), one after another.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
# Each target keeps its corpus in build/fuzz/corpus/<target>; a finding stops
# that target and leaves its input as build/fuzz/findings/<target>/crash-*.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
scripts/install-dependencies.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(find build/fuzz -type f -perm -u+x -name '*_fuzzer' -printf '%f\n' | sort)
fi
status=0
for target in "${targets[@]}"; do
  binary=$(find build/fuzz -type f -name "$target" | head -n 1)
  corpus=build/fuzz/corpus/$target
  findings=build/fuzz/findings/$target
  mkdir -p "$corpus" "$findings"
  echo "== $target for ${seconds}s"
  if ! "$binary" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$findings/" "$corpus" 2>&1 | grep -E "^(stat::number_of_executed_units|==|SUMMARY|Done)"; then
    status=1
  fi
  if compgen -G "$findings/crash-*" >/dev/null; then
    echo "   findings in $findings"
    status=1
  fi
done
exit $status
