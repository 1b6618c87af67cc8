#!/usr/bin/env bash
# Installs the Debian packages the project needs (only the missing ones), then configures and
# builds. Usage: scripts/setup.sh [build-dir] [extra cmake options...]
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  cmake g++ clang libclang-rt-14-dev make pkg-config
  qt6-base-dev qt6-serialport-dev qt6-connectivity-dev libqcustomplot-dev
  libhidapi-dev libssl-dev libmosquitto-dev mosquitto openssl dbus-daemon iproute2
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  fonts-dejavu-core qt6-translations-l10n
  # Fitwell's calibration report tests read and render the PDF
  poppler-utils
  # installing and packaging: the .deb and its dependencies, and the tests of the desktop entries
  # and file types
  dpkg-dev file desktop-file-utils shared-mime-info xdg-utils libfile-mimeinfo-perl bash-completion
  # the packaging tests: manual pages rendered and indexed (man, lexgrog, mandb, apropos), the
  # package checked by lintian, the AppStream metadata by appstreamcli
  man-db groff-base lintian appstream
  # the Python module qrm (pybind11) and its tests
  python3-dev pybind11-dev python3-pytest
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

BUILD_DIR="${1:-build}"
shift || true
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
