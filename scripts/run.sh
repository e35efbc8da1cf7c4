#!/usr/bin/env bash
# Installs the dependencies, builds the application and starts it. Arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset release
cmake --build --preset release --target halcyra
exec build/release/standalone/halcyra "$@"
