#!/usr/bin/env bash
# The demo against the simulator; scripts/run.sh builds first and then calls this.
set -euo pipefail
BUILD="${1:-build}"
echo "Build ready in $BUILD."
