#!/usr/bin/env python3
"""What each part of the launcher's page adds to a warm start: the staged launcher page shown from
files in the bare window (janela_nua --pagina), whole and with one part left out at a time,
interleaved with the launcher and the bare window's small page as bench_inicio starts them, warm
starts only. The launcher against its own page in the bare window shows what the launcher's own
code adds to the page; the variants show what the page's parts cost.

    partes.py BENCH_INICIO JANELA_NUA PASTA_DAS_PAGINAS [RODADAS]

PASTA_DAS_PAGINAS is the staged page folder of a build (build/<dir>/src/configuracao/paginas).
Every variant paints on the processor, as the launcher does on a display whose OpenGL runs in
software, so the variants differ only in the page. The parts: the web fonts (the @font-face rules
of launcher.css), the graphics-card probe (placa-exigida.js) and the background video. Outside the
launcher the page has no bridge, so its scripts take their error paths; the figures say what the
page's parts cost, not what the launcher as a whole costs (bench_inicio says that).
"""
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile


def sem_fontes(pasta):
    caminho = os.path.join(pasta, "launcher", "launcher.css")
    with open(caminho, encoding="utf-8") as f:
        texto = f.read()
    with open(caminho, "w", encoding="utf-8") as f:
        f.write(re.sub(r"@font-face\s*\{[^}]*\}", "", texto))


def no_indice(pasta, trocar):
    caminho = os.path.join(pasta, "launcher", "index.html")
    with open(caminho, encoding="utf-8") as f:
        texto = f.read()
    novo = trocar(texto)
    if novo == texto:
        raise SystemExit("partes.py: the page has no such part to leave out")
    with open(caminho, "w", encoding="utf-8") as f:
        f.write(novo)


def sem_sonda(pasta):
    no_indice(pasta, lambda t: t.replace('<script src="placa-exigida.js"></script>', ""))


def sem_video(pasta):
    no_indice(pasta, lambda t: re.sub(r"<video\b.*?</video>", "", t, flags=re.S))


VARIANTES = {
    "whole": [],
    "no-fonts": [sem_fontes],
    "no-probe": [sem_sonda],
    "no-video": [sem_video],
    "none-of-3": [sem_fontes, sem_sonda, sem_video],
}


def main():
    if len(sys.argv) < 4:
        print(__doc__)
        return 2
    bench, nua, paginas = (os.path.abspath(a) for a in sys.argv[1:4])
    rodadas = sys.argv[4] if len(sys.argv) > 4 else "5"
    raiz = tempfile.mkdtemp(prefix="partes-")
    try:
        outros = []
        for nome, cortes in VARIANTES.items():
            pasta = os.path.join(raiz, nome)
            shutil.copytree(paginas, pasta)
            for corte in cortes:
                corte(pasta)
            programa = os.path.join(raiz, nome + ".sh")
            with open(programa, "w") as f:
                f.write(f'#!/bin/sh\nexec "{nua}" --pintar-no-processador --pagina "file://{pasta}/launcher/index.html"\n')
            os.chmod(programa, stat.S_IRWXU)
            outros += ["--outro", f"{nome}={programa}"]
        r = subprocess.run([bench, "--modo", "morna", "--rodadas", rodadas, "--sem-referencia", *outros],
                           capture_output=True, text=True)
        print(r.stdout, end="")
        if r.returncode != 0:
            print(r.stderr, end="")
            return 1
        medianas = {m.group(1): float(m.group(2))
                    for m in re.finditer(r"^warm start\s+(\S+)\s+min\s+\d+\s+median\s+(\d+)", r.stdout, re.M)}
        inteira = medianas.get("whole")
        if inteira and "ours" in medianas:
            print(f"part: the launcher against its own page in the bare window: {medianas['ours'] / inteira:.2f} "
                  "(median ours / median whole)")
        if inteira:
            for nome in VARIANTES:
                if nome != "whole" and nome in medianas:
                    print(f"part: {nome}: median {medianas[nome]:.0f} ms; leaving it out saves "
                          f"{inteira - medianas[nome]:.0f} ms of the whole page's {inteira:.0f} ms")
    finally:
        shutil.rmtree(raiz, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
