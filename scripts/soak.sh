#!/usr/bin/env bash
# Builds the bridge and runs the soak test: 50,000 relayed requests through the
# headless bridge with a server restart every 5,000 (options go to soak.py).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-dependencies.sh
cmake --preset default >/dev/null
cmake --build --preset default --target HalvernClient -j "$(nproc)"
exec /usr/bin/python3 app/soak/soak.py --binary build/default/app/HalvernClient "$@"
