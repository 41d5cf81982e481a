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
  # A decimal-comma locale (de_DE.UTF-8, generated below) for the JSON writer's test
  locales
  # Status page: libmicrohttpd, and the Prometheus client's parser that its tests read it with
  libmicrohttpd-dev python3-prometheus-client
  # The Debian package and its checks
  dpkg-dev lintian desktop-file-utils systemd man-db
  # The service's seccomp sandbox rebuilt for the package checks
  python3-seccomp
  # The Windows build: mingw-w64 cross compiler, GoogleTest's sources built
  # for it, Wine to run its tests, NSIS and zip for its installer and archive
  g++-mingw-w64-x86-64-posix googletest wine64 nsis zip
  # Wine's own Tahoma, the Windows window's font under Wine (screenshots)
  fonts-wine
)

missing=()
for package in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if [ ${#missing[@]} -eq 0 ]; then
  echo "All ${#PACKAGES[@]} packages are installed."
else
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  echo "Generating the locale de_DE.UTF-8"
  $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
