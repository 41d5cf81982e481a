#!/usr/bin/env bash
# Installs what the demo needs and is missing (the compiler, the libraries the
# program links and the demo's Python peers; not the test tool chains), builds
# the bridge without its tests, and runs it headless against a local demo
# server and demo device. With --window it opens the real window.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-dependencies.sh --for run
cmake --preset demo >/dev/null
cmake --build --preset demo --target HalvernClient -j "$(nproc)"
exec demo/run-demo.sh build/demo/app/HalvernClient "$@"
