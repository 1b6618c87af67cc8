#!/usr/bin/env bash
# Builds the Debian package (qrm_<version>_<arch>.deb) in build-package/: a build without tests,
# installed under /usr, dependencies from dpkg-shlibdeps. Usage: scripts/package.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${1:-build-package}"
scripts/setup.sh "$BUILD_DIR" -DQRM_TESTS=OFF -DQRM_BENCH=OFF -DCMAKE_INSTALL_PREFIX=/usr
(cd "$BUILD_DIR" && cpack -G DEB)
ls -1 "$BUILD_DIR"/*.deb
