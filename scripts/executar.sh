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
programa=build/normal/src/orvalda-launcher
if [ -n "${DISPLAY:-}" ]; then
  exec "$programa"
fi

# No display (a headless machine): the window opens on a virtual screen of its own, and a picture
# of that screen is written to build/tela.png once the page has drawn (at most a minute on a busy
# machine). Ctrl-C ends both.
tela=build/tela.png
numero=$(mktemp)
Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$numero" 2>/dev/null &
xvfb=$!
launcher=""
trap 'kill $launcher $xvfb 2>/dev/null; rm -f "$numero"' EXIT
for _ in $(seq 100); do [ -s "$numero" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$numero")"
"$programa" &
launcher=$!
for _ in $(seq 30); do
  sleep 2
  kill -0 "$launcher" 2>/dev/null || break
  import -window root "$tela" 2>/dev/null || continue
  # An empty screen or a window not yet painted has only a colour or two.
  [ "$(convert "$tela" -format %k info: 2>/dev/null || echo 0)" -gt 8 ] && break
done
if kill -0 "$launcher" 2>/dev/null; then
  echo "the launcher runs on the virtual screen $DISPLAY; screenshot: $tela"
fi
wait "$launcher"
