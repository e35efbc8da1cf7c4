#!/usr/bin/env bash
# Installs the dependencies, builds the application (the release preset) and starts it. The program
# takes no arguments.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset release
cmake --build --preset release --target halcyra
exec build/release/standalone/halcyra
