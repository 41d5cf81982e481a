#!/usr/bin/env bash
# Installs the Debian 12 packages that Halvern needs to build, test, benchmark
# and run its demo, skipping those already installed. Safe to run repeatedly.
set -euo pipefail

PACKAGES=(
  # Toolchain
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev clang-format
  # Tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # Platform layer: TLS, hashes, random bytes, HTTP client
  libssl-dev openssl libcurl4-openssl-dev ca-certificates
  # Window backend
  qt6-base-dev fonts-dejavu-core xvfb xauth
  # The window's SVG icon (Qt's SVG image plugin)
  libqt6svg6
  # Real peers for tests, benchmarks and the demo
  python3 python3-websockets nginx-light curl procps iproute2
  # A real HTTP proxy for the tests of the server link's CONNECT tunnel
  tinyproxy-bin
  # Benchmark peers
  rapidjson-dev nlohmann-json3-dev libboost-dev
  # Status page: libmicrohttpd, and the Prometheus client's parser that its tests read it with
  libmicrohttpd-dev python3-prometheus-client
  # The Debian package and its checks
  dpkg-dev lintian desktop-file-utils systemd man-db
)

missing=()
for package in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "All ${#PACKAGES[@]} packages are installed."
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
