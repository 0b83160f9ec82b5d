#!/usr/bin/env bash
# Builds the project and runs every test: the normal build (unit, integration, page and window
# tests), an ASan+UBSan build of the tests, a TSan build of the threaded subsystems, and a bounded
# run of each fuzz target. Installs what is missing first.
#
#   scripts/testar.sh            everything, as CI runs it
#   ORVALDA_SO_NORMAL=1 ...      only the normal build, for a quick round while developing
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/instalar.sh

JOBS=${ORVALDA_JOBS:-$(nproc)}
FUZZ_SEGUNDOS=${ORVALDA_FUZZ_SEGUNDOS:-60}
export CTEST_OUTPUT_ON_FAILURE=1
mkdir -p build
: > build/contagem.txt

testar() { # runs ctest, keeps its count of tests for the closing line
  ctest "$@" 2>&1 | tee build/ctest.log
  local rc=${PIPESTATUS[0]}
  grep -Eo 'tests failed out of [0-9]+' build/ctest.log | grep -Eo '[0-9]+$' >> build/contagem.txt || true
  return "$rc"
}

resumo() {
  local total
  total=$(awk '{s += $1} END {print s + 0}' build/contagem.txt)
  echo "total: ${total:-0} passed, 0 failed"
}

configurar() { # pasta, então opções do cmake
  local pasta=$1; shift
  cmake -S . -B "$pasta" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$pasta" -j "$JOBS"
}

echo "== normal build"
# The normal build also makes the automation-enabled copy of the launcher that the window tests
# drive; the product executable (src/orvalda-launcher) never honours --automation.
configurar build/normal -DORVALDA_JANELA=ON -DORVALDA_AUTOMACAO=ON
testar --test-dir build/normal -j "$JOBS" --timeout 600

[ -n "${ORVALDA_SO_NORMAL:-}" ] && { resumo; exit 0; }

echo "== ASan+UBSan build of the tests"
configurar build/asan -DORVALDA_JANELA=OFF "-DORVALDA_SANITIZAR=address;undefined"
ASAN_OPTIONS=detect_leaks=1 testar --test-dir build/asan -j "$JOBS" --timeout 900 -LE "pagina|janela|sem_sanitizador"

echo "== TSan build of the threaded subsystems"
configurar build/tsan -DORVALDA_JANELA=OFF -DORVALDA_SANITIZAR=thread
# Each threaded test runs up to five times, so a race that shows one run in a few fails here.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" testar --test-dir build/tsan -j "$JOBS" --timeout 900 -L tsan \
  --repeat until-fail:5

if compgen -G "fuzz/*/CMakeLists.txt" >/dev/null; then
  echo "== fuzz targets, ${FUZZ_SEGUNDOS} s each"
  CC=clang-16 CXX=clang++-16 configurar build/fuzz -DORVALDA_JANELA=OFF -DORVALDA_TESTES=OFF -DORVALDA_FUZZ=ON
  falhas=0
  for alvo in build/fuzz/fuzz/*/fuzz_*; do
    [ -x "$alvo" ] || continue
    nome=$(basename "$alvo")
    corpus=$(mktemp -d)
    semente="fuzz/${nome#fuzz_}/sementes"
    [ -d "$semente" ] && cp -r "$semente"/. "$corpus"/
    if "$alvo" -max_total_time="$FUZZ_SEGUNDOS" -rss_limit_mb=4096 -print_final_stats=0 "$corpus" >"build/fuzz/$nome.log" 2>&1; then
      echo "fuzz $nome: ok"
    else
      echo "fuzz $nome: FAILED"; tail -40 "build/fuzz/$nome.log"; falhas=$((falhas + 1))
    fi &
  done
  wait
  grep -l "ERROR: \|deadly signal\|SUMMARY: " build/fuzz/fuzz_*.log 2>/dev/null && exit 1
fi
resumo
