#!/usr/bin/env bash
# Stages the launcher's pages for the asset table:
#
#   ferramentas/paginas/preparar.sh DESTINO ENDERECO_BASE [SITE_OFICIAL]
#
# copies dist/ to DESTINO (emptied first), writes DESTINO/launcher/config.js with `servidor` set
# to ENDERECO_BASE (the same build setting the native side compiles in) and `siteOficial` set to
# SITE_OFICIAL (default https://orvalda.example/), writes the three dictionaries again for that
# config.js (the hint of the official-site button names its host), and copies the two fonts from
# node_modules under the names the page asks for, with their licence as fonts/OFL.txt. Fonts are
# not kept in the repository; run `npm ci` (scripts/instalar.sh does) before this.
set -euo pipefail

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "uso: $0 DESTINO ENDERECO_BASE [SITE_OFICIAL]" >&2
  exit 2
fi
DESTINO=$1
ENDERECO_BASE=$2
SITE_OFICIAL=${3:-https://orvalda.example/}
RAIZ=$(cd "$(dirname "$0")/../.." && pwd)
FONTES=$RAIZ/node_modules/@fontsource

# The two addresses go into a script as JSON strings; refuse anything that is not a plain
# http(s) address, so that a build setting can never inject code into the page.
conferir_endereco() {
  local proibido='["\\<>[:space:][:cntrl:]]'
  if ! [[ $1 =~ ^https?://[^/] ]] || [[ $1 =~ $proibido ]]; then
    echo "preparar.sh: endereço recusado: $1" >&2
    exit 2
  fi
}
conferir_endereco "$ENDERECO_BASE"
conferir_endereco "$SITE_OFICIAL"

if ! command -v node >/dev/null; then
  echo "preparar.sh: falta o node (rode scripts/instalar.sh)" >&2
  exit 1
fi
for pacote in m-plus-rounded-1c dela-gothic-one; do
  if [ ! -d "$FONTES/$pacote/files" ]; then
    echo "preparar.sh: falta $FONTES/$pacote (rode npm ci)" >&2
    exit 1
  fi
done

rm -rf "$DESTINO"
mkdir -p "$DESTINO"
cp -R "$RAIZ/dist/." "$DESTINO/"

cat > "$DESTINO/launcher/config.js" <<EOF
// Page configuration of the launcher, written by the build (see ferramentas/paginas/preparar.sh).
// servidor: the game web server's https root, the only source of the server address.
// siteOficial: the official site opened by the "Site oficial" button.
// versaoPrevia: the launcher version shown when the page is opened in a plain browser.
window.OV_LAUNCHER = {
  servidor: "$ENDERECO_BASE",
  siteOficial: "$SITE_OFICIAL",
  versaoPrevia: "0.3.0"
};
EOF
node "$RAIZ/ferramentas/idioma/gerar.js" --destino "$DESTINO/launcher" >/dev/null

mkdir -p "$DESTINO/launcher/fonts"
declare -A SUBCONJUNTO=([latim]=latin [cirilico]=cyrillic)
for nome in latim cirilico; do
  sub=${SUBCONJUNTO[$nome]}
  for peso in 500 800 900; do
    cp "$FONTES/m-plus-rounded-1c/files/m-plus-rounded-1c-$sub-$peso-normal.woff2" \
       "$DESTINO/launcher/fonts/mplus-rounded-1c-$peso-$nome.woff2"
  done
  cp "$FONTES/dela-gothic-one/files/dela-gothic-one-$sub-400-normal.woff2" \
     "$DESTINO/launcher/fonts/dela-gothic-one-400-$nome.woff2"
done
{
  echo "M PLUS Rounded 1c"
  echo
  cat "$FONTES/m-plus-rounded-1c/LICENSE"
  echo
  echo "-----------------------------------------------------------------------------------------"
  echo
  echo "Dela Gothic One"
  echo
  cat "$FONTES/dela-gothic-one/LICENSE"
} > "$DESTINO/launcher/fonts/OFL.txt"
