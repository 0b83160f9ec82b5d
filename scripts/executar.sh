#!/usr/bin/env bash
# Builds and opens the launcher. Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/instalar.sh
cmake -S . -B build/normal -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVALDA_JANELA=ON >/dev/null
cmake --build build/normal
if [ ! -x build/normal/src/orvalda-launcher ]; then
  echo "the launcher window is not built yet" >&2
  exit 1
fi
exec build/normal/src/orvalda-launcher
