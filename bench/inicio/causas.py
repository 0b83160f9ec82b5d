#!/usr/bin/env python3
"""Where the start-up time goes: one first start and one warm start of a program, as bench_inicio
starts them, each under `perf record` (user space, all its processes), and the share of the wall
time to the first painted frame that each cause takes.

    causas.py BENCH_INICIO PROGRAMA [ARGUMENTO]

Run by hand; needs perf (linux-perf). The time to the first frame is cut in 20 ms slices, and each
slice goes to the cause that took most of the CPU samples in it: a start runs mostly one thread
after another (the program, then the web process, then painting, then compositing), so the slices
add up to the wall time. A slice with no sample is waiting (for the disk, or for a processor that
other work holds). perf slows everything down, so the times are longer than bench_inicio's; the
shares are what to read.
"""
import collections
import glob
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile

FATIA = 0.02


def causa(comm, dso):
    llvm = "libLLVM" in dso
    if comm.startswith("SkiaGPU"):
        return "painting the page with OpenGL: " + ("shader compilation" if llvm else "drawing")
    if "Compositor" in comm or comm.startswith("eadedComp"):
        return "compositing with OpenGL: " + ("shader compilation" if llvm else "drawing")
    if comm.startswith("llvmpipe"):
        return "OpenGL in software: rasteriser threads"
    if comm.startswith("SkiaCPU"):
        return "painting the page on the processor (worker threads)"
    if comm.startswith("gst-plugin"):
        return "GStreamer building its plugin registry (the video)"
    if comm.startswith("WebKitWebProc"):
        return "web process: " + ("WebGL shader compilation" if llvm else "page load, scripts, fonts, style, layout, painting")
    if comm.startswith("WebKitNetwork"):
        return "network process start"
    if comm.startswith("bwrap"):
        return "sandbox set-up"
    if comm.startswith("[pango]") or comm.startswith("FcInit"):
        return "fontconfig start"
    return "the program's own process (start, GTK, shell) and others"


def fatias(arquivo, fim_s, nome):
    saida = subprocess.run(["perf", "script", "-i", arquivo, "-F", "comm,tid,time,ip,dso"],
                           capture_output=True, text=True).stdout
    amostras = []
    for linha in saida.splitlines():
        m = re.match(r"\s*(.+?)\s+\d+\s+(\d+\.\d+):\s+\S+\s+\((.*)\)\s*$", linha)
        if m:
            amostras.append((float(m.group(2)), m.group(1), m.group(3)))
    if not amostras:
        print(f"{nome}: perf recorded nothing")
        return
    t0 = min(a[0] for a in amostras)
    por_fatia = collections.defaultdict(collections.Counter)
    for t, comm, dso in amostras:
        if t - t0 <= fim_s:
            por_fatia[int((t - t0) / FATIA)][causa(comm, dso)] += 1
    soma = collections.Counter()
    for i in range(int(fim_s / FATIA) + 1):
        soma[por_fatia[i].most_common(1)[0][0] if por_fatia[i] else "waiting (no sample)"] += FATIA
    total = sum(soma.values())
    print(f"{nome}: {fim_s:.2f} s to the first frame under perf")
    for chave, valor in soma.most_common():
        print(f"  {100 * valor / total:5.1f} %  {valor:6.2f} s  {chave}")


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    if not shutil.which("perf"):
        print("causas.py: needs perf")
        return 2
    bench, programa = sys.argv[1], os.path.abspath(sys.argv[2])
    argumento = sys.argv[3] if len(sys.argv) > 3 else ""
    pasta = tempfile.mkdtemp(prefix="causas-")
    try:
        embrulho = os.path.join(pasta, "programa.sh")
        with open(embrulho, "w") as f:
            f.write("#!/bin/sh\n"
                    f'exec perf record -q -F 999 -o "{pasta}/$(date +%s%N).data" -- "{programa}" {argumento}\n')
        os.chmod(embrulho, stat.S_IRWXU)
        r = subprocess.run([bench, "--so", "nossa", "--rodadas", "1", "--resto", "1", "--launcher", embrulho],
                           capture_output=True, text=True)
        m = re.search(r"first (\d+) ms warm (\d+) ms", r.stdout)
        if r.returncode != 0 or not m:
            print(r.stdout + r.stderr)
            return 1
        primeira, morna = sorted(glob.glob(os.path.join(pasta, "*.data")))[:2]
        fatias(primeira, int(m.group(1)) / 1000, "first start")
        fatias(morna, int(m.group(2)) / 1000, "warm start")
    finally:
        shutil.rmtree(pasta, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
