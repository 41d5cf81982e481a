#!/usr/bin/env bash
# Installs the Debian 12 packages that one purpose needs, skipping those
# already installed. Safe to run repeatedly.
#
#   scripts/install-dependencies.sh --for run    build the bridge and run its demo
#                                                (scripts/run.sh)
#   scripts/install-dependencies.sh --for test   everything CI needs: the tests and
#                                                their peers, benchmarks, fuzzers,
#                                                the Debian packages, and the
#                                                Windows and arm64 tool chains
#                                                (scripts/test.sh; the default)
#   scripts/install-dependencies.sh --list PURPOSE   prints the packages, one a line
set -euo pipefail

# What scripts/run.sh needs: a compiler and the build tools, the libraries the
# program links (TLS, libcurl, libmicrohttpd for the status page, Qt for the
# window and its SVG icon, a font for it) and the demo's Python peers.
RUN_PACKAGES=(
  g++ make cmake ninja-build pkg-config
  libssl-dev libcurl4-openssl-dev libmicrohttpd-dev
  qt6-base-dev libqt6svg6 fonts-dejavu-core
  python3 python3-websockets
)

# What scripts/test.sh needs on top.
TEST_PACKAGES=(
  # Toolchain extras: clang for the fuzzers and sanitizer runtimes, the formatter
  build-essential clang libclang-rt-14-dev clang-format
  # Tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # TLS test certificates and the system's trust store for the HTTP client's tests
  openssl ca-certificates
  # The window's tests on a virtual display
  xvfb xauth
  # Real peers for tests and benchmarks
  nginx-light curl procps iproute2
  # A real HTTP proxy for the tests of the server link's CONNECT tunnel
  tinyproxy-bin
  # Benchmark peers
  rapidjson-dev nlohmann-json3-dev libboost-dev
  # A decimal-comma locale (de_DE.UTF-8, generated below) for the JSON writer's test
  locales
  # The Prometheus client's parser that the status page's tests read it with
  python3-prometheus-client
  # A real browser (headless) that the status page for people is tested in
  chromium
  # The Debian package and its checks
  dpkg-dev lintian desktop-file-utils systemd man-db
  # The service's seccomp sandbox rebuilt for the package checks
  python3-seccomp
  # The Windows build: mingw-w64 cross compiler, GoogleTest's sources built
  # for it, Wine to run its tests, NSIS and zip for its installer and archive
  g++-mingw-w64-x86-64-posix googletest wine64 nsis zip
  # Wine's own Tahoma, the Windows window's font under Wine (screenshots)
  fonts-wine
  # The arm64 build: the cross compiler, qemu-user to run its tests, and the
  # arm64 halves of the libraries it links (Debian multiarch). qemu runs the
  # programs with the multiarch loader and C/C++ runtimes (-L /).
  g++-aarch64-linux-gnu qemu-user libc6:arm64 libstdc++6:arm64
  libssl-dev:arm64 libcurl4-openssl-dev:arm64 libmicrohttpd-dev:arm64
  qt6-base-dev:arm64 libqt6svg6:arm64 libgtest-dev:arm64 libgmock-dev:arm64
)

usage() {
  echo "usage: $0 [--for run|test] [--list run|test]" >&2
  exit 2
}

purpose=test
list_only=0
while [ $# -gt 0 ]; do
  case $1 in
    --for) [ $# -ge 2 ] || usage; purpose=$2; shift 2 ;;
    --list) [ $# -ge 2 ] || usage; purpose=$2; list_only=1; shift 2 ;;
    *) usage ;;
  esac
done

case $purpose in
  run) packages=("${RUN_PACKAGES[@]}") ;;
  test) packages=("${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  *) usage ;;
esac

if [ $list_only -eq 1 ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# Packages of another architecture resolve only once dpkg knows it.
needs_update=0
for package in "${packages[@]}"; do
  case $package in
    *:arm64)
      if ! dpkg --print-foreign-architectures | grep -qx arm64; then
        echo "Adding the architecture arm64 (Debian multiarch)"
        $SUDO dpkg --add-architecture arm64
        needs_update=1
      fi
      break ;;
  esac
done

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "All ${#packages[@]} packages for '$purpose' are installed."
else
  echo "Installing for '$purpose': ${missing[*]}"
  needs_update=1
fi
if [ $needs_update -eq 1 ]; then
  $SUDO apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ "$purpose" = test ] && ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  echo "Generating the locale de_DE.UTF-8"
  $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
