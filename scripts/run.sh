#!/usr/bin/env bash
# Main job: install what is missing, build, and run the demo against the simulator.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
exec scripts/demo.sh build
