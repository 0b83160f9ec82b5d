#!/usr/bin/env bash
# Builds the launcher against the sample game site (ferramentas/site-exemplo), starts the site on
# 127.0.0.1, and opens the launcher. The launcher keeps its files for this run under saida/dados,
# apart from the user's own. On a machine without a display it runs under Xvfb for a while and
# writes screenshots of what the window shows to saida/capturas/. Installs what is missing first.
#
#   bash scripts/executar.sh              open the launcher (until its window is closed)
#   ORVALDA_SEGUNDOS=60 ...               headless only: how long to run and take screenshots
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/instalar.sh

RAIZ_PROJETO=$PWD
SITE=$RAIZ_PROJETO/build/site-exemplo
SAIDA=$RAIZ_PROJETO/saida
PORTA=${ORVALDA_PORTA_SITE:-47443}
mkdir -p "$SITE" "$SAIDA/dados" "$SAIDA/capturas"

pids=()
encerrar() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap encerrar EXIT

rm -f "$SITE/site.json"
node ferramentas/site-exemplo/site.mjs --pasta "$SITE" --porta "$PORTA" >"$SITE/site.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$SITE/site.json" ] && break; sleep 0.1; done
[ -s "$SITE/site.json" ] || { cat "$SITE/site.log" >&2; echo "the sample site did not start" >&2; exit 1; }
campo() { node -e "process.stdout.write(String(JSON.parse(require('fs').readFileSync('$SITE/site.json'))['$1']))"; }
RAIZ=$(campo raiz)
CHAVE=$(campo chavePublica)
echo "sample site: $RAIZ"

cmake -S . -B build/exemplo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVALDA_JANELA=ON \
  -DORVALDA_TESTES=OFF -DORVALDA_ENDERECO_BASE="$RAIZ" -DORVALDA_CHAVE_PUBLICA="$CHAVE" \
  -DORVALDA_RAIZES_TLS="$SITE/ca.pem" -DORVALDA_CERTIFICADO_TESTE="$SITE/servidor.pem" >/dev/null
cmake --build build/exemplo --target orvalda-launcher
LAUNCHER=$RAIZ_PROJETO/build/exemplo/src/orvalda-launcher

export XDG_DATA_HOME=$SAIDA/dados XDG_CONFIG_HOME=$SAIDA/config
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  "$LAUNCHER"
  exit $?
fi

# No display: a virtual one, with screenshots of the window as it goes.
TELA=:$((90 + RANDOM % 100))
# -noreset: the check below is the server's first client; without it the server resets as that
# client leaves, and the launcher connecting meanwhile could not open the display.
Xvfb "$TELA" -screen 0 1280x800x24 -nolisten tcp -noreset >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$TELA
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
"$LAUNCHER" &
LAUNCHER_PID=$!
pids+=("$LAUNCHER_PID")
rm -f "$SAIDA"/capturas/*.png
for i in $(seq -w 1 "${ORVALDA_SEGUNDOS:-30}"); do
  sleep 1
  kill -0 "$LAUNCHER_PID" 2>/dev/null || break
  import -window root "$SAIDA/capturas/tela-$i.png" 2>/dev/null || true
done
echo "screenshots of the launcher window: $SAIDA/capturas/"
