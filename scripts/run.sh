#!/usr/bin/env bash
# Installs what is missing, builds the bridge, and runs it headless against a
# local demo server and demo device. With --window it opens the real window.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-dependencies.sh
cmake --preset default >/dev/null
cmake --build --preset default --target HalvernClient -j "$(nproc)"
exec demo/run-demo.sh build/default/app/HalvernClient "$@"
