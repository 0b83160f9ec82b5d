#!/usr/bin/env python3
"""The whole road in the real window, against the sample game site.

    ponta_teste.py RAIZ_PROJETO PASTA_BUILD preparar     build the launcher for the sample site
    ponta_teste.py RAIZ_PROJETO PASTA_BUILD CASO         one case

`preparar` starts the sample site once (its keys and certificate authority are made in
PASTA_BUILD/site and kept), then configures and builds the automation copy of the launcher with
the site's root, public key and trust. Each case starts the site again on the same port, and the
launcher with a data folder of its own, and stops both.
"""
import hashlib
import json
import os
import subprocess
import sys
import time
import traceback
import urllib.request
import ssl

AQUI = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(AQUI, "..", "janela"))
import reservas  # noqa: E402
from janela_teste import LIMITE, Ainda, Ambiente, Falha, esperar, verificar  # noqa: E402

RAIZ_PROJETO, BUILD = sys.argv[1], sys.argv[2]
SITE = os.path.join(BUILD, "site")
LAUNCHER = os.path.join(BUILD, "src", "orvalda-launcher-automacao")


def porta_do_site():
    """The site's port, chosen once for this build (the launcher is built against it)."""
    arquivo = os.path.join(BUILD, "porta.txt")
    if os.path.exists(arquivo):
        return int(open(arquivo).read())
    porta, reserva = reservas.porta()
    os.makedirs(BUILD, exist_ok=True)
    open(arquivo, "w").write(str(porta))
    reserva.liberar()
    return porta


class Site:
    def __init__(self):
        os.makedirs(SITE, exist_ok=True)
        dados = os.path.join(SITE, "site.json")
        if os.path.exists(dados):
            os.remove(dados)
        # Another test may hold the site's port for a while between two cases: wait for it.
        self.reserva = reservas.tentar(f"porta-{porta_do_site()}", esperar=True)
        self.processo = subprocess.Popen(
            ["node", os.path.join(RAIZ_PROJETO, "ferramentas", "site-exemplo", "site.mjs"),
             "--pasta", SITE, "--porta", str(porta_do_site())],
            stdout=subprocess.DEVNULL, stderr=open(os.path.join(SITE, "site.log"), "w"))
        def pronto():
            if self.processo.poll() is not None:
                raise Falha("the sample site did not start\n" + self.relato())
            return os.path.exists(dados) and os.path.getsize(dados) > 0
        esperar(pronto, "the sample site")
        self.dados = json.load(open(dados))
        self.raiz = self.dados["raiz"]

    def modo(self, valor):
        contexto = ssl.create_default_context(cafile=self.dados["ca"])
        pedido = urllib.request.Request(f"{self.raiz}__site/modo?valor={valor}", method="POST")
        with urllib.request.urlopen(pedido, context=contexto, timeout=LIMITE) as r:
            verificar(r.read().decode() == valor, "the site did not take the mode")

    def relato(self):
        estado = self.processo.poll()
        with open(os.path.join(SITE, "site.log")) as f:
            return (f"--- sample site (pid {self.processo.pid}) on port {porta_do_site()}: " +
                    ("running" if estado is None else f"ended with {estado}") + "\n" + f.read()[-3000:].rstrip())

    def encerrar(self):
        self.processo.terminate()
        self.processo.wait(10)
        self.reserva.liberar()


def preparar():
    site = Site()
    try:
        opcoes = [
            "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DORVALDA_JANELA=ON", "-DORVALDA_AUTOMACAO=ON",
            "-DORVALDA_TESTES=OFF", f"-DORVALDA_ENDERECO_BASE={site.raiz}",
            f"-DORVALDA_CHAVE_PUBLICA={site.dados['chavePublica']}",
            f"-DORVALDA_RAIZES_TLS={site.dados['ca']}",
            f"-DORVALDA_CERTIFICADO_TESTE={os.path.join(SITE, 'servidor.pem')}",
        ]
        subprocess.run(["cmake", "-S", RAIZ_PROJETO, "-B", BUILD, "-G", "Ninja", *opcoes], check=True,
                       stdout=subprocess.DEVNULL)
        jobs = os.environ.get("ORVALDA_JOBS", str(len(os.sched_getaffinity(0))))  # the processors it may use
        subprocess.run(["cmake", "--build", BUILD, "-j", jobs, "--target", "orvalda-launcher-automacao"],
                       check=True, stdout=subprocess.DEVNULL)
    finally:
        site.encerrar()


# --- what the launcher page shows ---------------------------------------------------------------

def tela(s):
    return s.valor("return {classe: document.body.className, estado: document.getElementById('estado').textContent,"
                   " barra: document.getElementById('barraTxt').textContent,"
                   " detalhe: document.getElementById('erroDetalhe').textContent, endereco: location.href}")


def esperar_tela(s, classe, limite=120):
    def pronto():
        try:
            t = tela(s)
        except Falha as e:
            return Ainda(str(e))
        return t if classe in t["classe"].split() else Ainda(f"the screen is {t}")
    return esperar(pronto, f"the screen {classe}", limite)


def pasta_cliente(amb):
    return os.path.join(amb.env["XDG_DATA_HOME"], "com.orvalda.jogo", "cliente")


def cliente_confere(amb):
    """Every file the local manifest lists has its size and digest."""
    pasta = pasta_cliente(amb)
    manifesto = json.load(open(os.path.join(pasta, "manifesto.local.json")))
    for entrada in manifesto["arquivos"]:
        caminho = os.path.join(pasta, entrada["caminho"])
        dados = open(caminho, "rb").read()
        verificar(len(dados) == entrada["tamanho"] and hashlib.sha256(dados).hexdigest() == entrada["sha256"].lower(),
                  f"{entrada['caminho']} does not match the manifest")
    return manifesto


def abrir_launcher(amb):
    amb.iniciar(LAUNCHER)
    s = amb.sessao()
    s.pagina_pronta()
    return s


# --- cases ----------------------------------------------------------------------------------

def caso_primeira_vez(amb, site):
    """The first start downloads the whole client with progress on screen; the second, nothing."""
    # The largest file stops after its first piece until the download has been seen on screen,
    # however long the window takes to start.
    site.modo("retido")
    s = abrir_launcher(amb)
    esperar_tela(s, "est-atualizando", 180)
    site.modo("normal")
    t = esperar_tela(s, "est-pronto", 180)
    verificar(t["estado"] == "Tudo em dia", f"final state {t}")
    verificar("arquivos novos" in t["barra"], f"the bar says {t['barra']!r}")
    manifesto = cliente_confere(amb)
    verificar(manifesto["versao"] == "1.0.0", "manifesto.local.json is not the site's")
    verificar(os.path.exists(os.path.join(pasta_cliente(amb), "carimbos.local.json")), "no stamps file")

    amb.app.terminate()
    amb.app.wait(LIMITE)
    s = abrir_launcher(amb)
    t = esperar_tela(s, "est-pronto", 120)
    verificar(t["barra"] == "nada para baixar", f"the second start downloaded: {t}")


def caso_iniciar_jogo(amb, site):
    """"Iniciar" takes the window to the game on the local server: key gone, cookie set, no bridge;
    the game's language route writes the language file, and the next start is in English."""
    s = abrir_launcher(amb)
    esperar_tela(s, "est-pronto", 180)
    s.valor("document.getElementById('iniciar').click()")
    endereco = esperar(lambda: (lambda u: u if u.startswith("http://127.0.0.1:") else None)(
        s.valor("return location.href")), "the game page")
    verificar("/entrar/index.html?" in endereco and "ov_chave" not in endereco, f"game address {endereco}")
    verificar("api=" in endereco, f"the launch query is missing: {endereco}")
    s.pagina_pronta()
    verificar(s.valor("return typeof window.__ORVALDA__") == "undefined", "the game page has the bridge")
    verificar(s.valor("return document.getElementById('ponte').textContent") == "ausente", "bridge shown")
    estado = s.valor("return (await fetch('/entrar/jogo.js', {cache: 'no-store'})).status")
    verificar(estado == 200, f"the cookie did not admit a later request: {estado}")

    s.valor("document.getElementById('ingles').click()")
    idioma = os.path.join(amb.env["XDG_DATA_HOME"], "com.orvalda.jogo", "idioma.txt")
    esperar(lambda: os.path.exists(idioma) and open(idioma).read() == "en", "idioma.txt = en")

    amb.app.terminate()
    amb.app.wait(LIMITE)
    s = abrir_launcher(amb)
    esperar_tela(s, "est-pronto", 120)
    esperar(lambda: tela(s)["estado"] == "All up to date", "the next start in English")


def caso_fechar(amb, site):
    """The game's close route ends the launcher with exit code 0."""
    s = abrir_launcher(amb)
    esperar_tela(s, "est-pronto", 180)
    s.valor("document.getElementById('iniciar').click()")
    esperar(lambda: s.valor("return location.href").startswith("http://127.0.0.1:"), "the game page")
    s.pagina_pronta()
    try:
        s.rodar("setTimeout(() => document.getElementById('fechar').click(), 100)")
    except Falha:
        pass  # the launcher may already be ending
    codigo = amb.app.wait(LIMITE)
    verificar(codigo == 0, f"the launcher ended with {codigo}")


def caso_servidor_fora(amb, site):
    site.modo("fora")
    s = abrir_launcher(amb)
    t = esperar_tela(s, "est-erro", LIMITE)
    verificar(t["estado"] == "Servidor fora do ar", f"screen {t}")


def caso_arquivo_corrompido(amb, site):
    site.modo("corrompido")
    s = abrir_launcher(amb)
    t = esperar_tela(s, "est-erro", 180)
    verificar(t["estado"] == "Não deu para atualizar", f"screen {t}")
    verificar("entrar/index.html" in t["detalhe"] and "3 tentativas" in t["detalhe"], f"detail {t['detalhe']!r}")


def caso_autoatualizacao(amb, site):
    """A newer launcher on the site: the signed installer starts with /P /R, and the launcher exits
    with 0 about 1.2 s later."""
    registro = site.dados["instalador"]
    if os.path.exists(registro):
        os.remove(registro)
    site.modo("novo")
    abrir_launcher(amb)
    esperar(lambda: os.path.exists(registro) and open(registro).read() == "/P\n/R\n", "the installer's start", 120)
    codigo = amb.app.wait(LIMITE)
    # Timed from the installer's own write, not from when this test saw it: on a busy machine the
    # test can look late.
    decorrido = time.time() - os.stat(registro).st_mtime
    verificar(codigo == 0, f"the launcher ended with {codigo}")
    verificar(decorrido >= 0.5, f"the launcher exited {decorrido:.2f} s after the installer started")


CASOS = {nome[len("caso_"):]: f for nome, f in globals().items() if nome.startswith("caso_")}


def main():
    caso = sys.argv[3]
    if caso == "preparar":
        preparar()
        print("ok preparar")
        return 0
    verificar(os.path.exists(LAUNCHER), "the launcher for the sample site was not built")
    site = Site()
    amb = Ambiente()
    try:
        CASOS[caso](amb, site)
    except Exception as e:  # a failed check, or a helper command that failed or hung
        traceback.print_exc()
        print(f"FAILED {caso}: {e}\n{amb.relato()}\n{site.relato()}", file=sys.stderr)
        amb.encerrar(manter=True)
        return 1
    finally:
        site.encerrar()
    amb.encerrar()
    print(f"ok {caso}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
