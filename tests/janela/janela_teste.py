#!/usr/bin/env python3
"""End-to-end tests of the real window under Xvfb, driven by WebKitWebDriver.

    janela_teste.py CASO APP_TESTE LAUNCHER_AUTOMACAO LAUNCHER_PRODUTO

Each case starts its own Xvfb, the program with --automation and a WebKitWebDriver attached to
it, and stops them all. The program is started by the test (not by the driver) so the test sees
its exit code and can attach again after a restart.
"""
import http.server
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.error
import urllib.request

import reservas

ORIGEM = "orvalda://app.orvalda.localhost"
LIMITE = 90  # seconds for anything the window should do at once, on a busy machine of two cores
PEDIDO_DE_SESSAO = 30  # seconds: a driver answers a new session within a few, even on a busy machine


class Falha(Exception):
    pass


def verificar(condicao, mensagem):
    if not condicao:
        raise Falha(mensagem)


class Ainda:
    """An answer to `esperar` that is not yet the one awaited, and says why."""

    def __init__(self, motivo):
        self.motivo = motivo

    def __bool__(self):
        return False


def esperar(funcao, descricao, limite=LIMITE):
    """Calls FUNCAO until it answers something true; a timeout tells the last reason it gave."""
    fim = time.monotonic() + limite
    while True:
        valor = funcao()
        if valor:
            return valor
        if time.monotonic() > fim:
            motivo = f" (last: {valor.motivo})" if isinstance(valor, Ainda) else ""
            raise Falha(f"timed out waiting for {descricao}{motivo}")
        time.sleep(0.1)


class Ambiente:
    """Xvfb, a private data folder, the program and the driver; everything ends with the case.

    Every process the case starts writes its output to a file of its own in the case's folder; a
    failed case prints what each of them left and keeps the folder."""

    def __init__(self):
        self.pasta = tempfile.mkdtemp(prefix="janela-")
        self.processos = []  # (name, process, log file), in the order they started
        self.reservas = []  # held until every process has ended
        self.portas = []
        self.display = self._abrir_tela()
        self.env = dict(os.environ, DISPLAY=self.display, HOME=self.pasta,
                        XDG_DATA_HOME=os.path.join(self.pasta, "dados"),
                        XDG_CACHE_HOME=os.path.join(self.pasta, "cache"),
                        XDG_CONFIG_HOME=os.path.join(self.pasta, "config"))
        self.app = None
        self.driver = None

    def _abrir_tela(self):
        """An Xvfb on a display number reserved for this case; a number that a server of
        someone else's holds is passed over. Without -noreset the server resets each time its
        last client leaves, and a client that connects meanwhile cannot open the display (a
        program started again, a window manager started while xprop looks for it)."""
        for numero in reservas.numeros_de_tela():
            reserva = reservas.tentar(f"tela-{numero}")
            if reserva is None:
                continue
            leitura, escrita = os.pipe()
            xvfb = self._iniciar_processo(
                "xvfb", ["Xvfb", f":{numero}", "-displayfd", str(escrita), "-screen", "0", "1920x1080x24",
                         "-nolisten", "tcp", "-noreset"], pass_fds=[escrita])
            os.close(escrita)
            with os.fdopen(leitura) as f:
                pronto = f.readline().strip()  # the number, once the server takes clients
            if pronto == str(numero):
                self.reservas.append(reserva)
                return f":{numero}"
            xvfb.wait()
            self.processos.pop()[2].close()
            reserva.liberar()
        raise Falha("no display number was free")

    def _iniciar_processo(self, nome, argumentos, **opcoes):
        """Starts a process whose output goes to NAME-N.txt in the case's folder."""
        registro = open(os.path.join(self.pasta, f"{nome}-{len(self.processos)}.txt"), "w+")
        processo = subprocess.Popen(argumentos, stdout=registro, stderr=subprocess.STDOUT, **opcoes)
        self.processos.append((nome, processo, registro))
        return processo

    def _porta(self):
        porta, reserva = reservas.porta()
        self.reservas.append(reserva)
        self.portas.append(porta)
        return porta

    def iniciar(self, programa, *argumentos, env_extra=None):
        self.porta_inspetor = self._porta()
        env = dict(self.env, WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{self.porta_inspetor}", **(env_extra or {}))
        self.app = self._iniciar_processo("programa", [programa, *argumentos, "--automation"], env=env)
        self._iniciar_driver()

    def _iniciar_driver(self):
        """A WebKitWebDriver attached to the program's inspector."""
        porta = self._porta()
        self.driver = self._iniciar_processo(
            "driver", ["WebKitWebDriver", f"--port={porta}", f"--target=127.0.0.1:{self.porta_inspetor}",
                       "--replace-on-new-session"])
        self.base = f"http://127.0.0.1:{porta}"
        esperar(self._driver_pronto, "the driver")

    def _driver_pronto(self):
        try:
            with urllib.request.urlopen(self.base + "/status", timeout=2):
                return True
        except (urllib.error.URLError, ConnectionError):
            return False

    def sessao(self, **capacidades):
        """A WebDriver session on the window; retried while the program is still starting.

        Asked for a new session soon after the page's web process has died, the driver can take
        the request and never answer it, while the program and its new web process go on. A
        driver that keeps a new session waiting that long is replaced by a fresh one, which
        attaches to the same program."""
        def tentar():
            if self.app.poll() is not None:
                raise Falha(f"the program ended with {self.app.returncode} before a session")
            r = pedir("POST", self.base + "/session", {"capabilities": {"alwaysMatch": capacidades}}, PEDIDO_DE_SESSAO)
            erro = r.get("value", {})
            if erro.get("error") == "connection" and "timed out" in erro.get("message", ""):
                print(f"the driver at {self.base} did not answer a new session in {PEDIDO_DE_SESSAO} s;"
                      " starting another", file=sys.stderr)
                self._encerrar_processo(self.driver)
                self._iniciar_driver()
                return Ainda(f"the driver at {self.base} did not answer a new session")
            return erro.get("sessionId") or Ainda(f"the driver answered {r}")
        return Sessao(self.base, esperar(tentar, "a WebDriver session"))

    def janelas_x(self):
        """Top-level X windows titled Orvalda, as (id, width, height)."""
        saida = subprocess.run(["xwininfo", "-root", "-children"], env=self.env, capture_output=True,
                               text=True, timeout=LIMITE).stdout
        return [(m.group(1), int(m.group(2)), int(m.group(3)))
                for m in re.finditer(r'(0x[0-9a-f]+) "Orvalda": .*?(\d+)x(\d+)\+', saida)]

    def processos_da_pagina(self):
        """The pids of the program's web processes, which WebKit starts for the page."""
        filhos = {}
        for nome in os.listdir("/proc"):
            if not nome.isdigit():
                continue
            try:
                with open(f"/proc/{nome}/stat") as f:
                    pai = int(f.read().rsplit(")", 1)[1].split()[1])
                with open(f"/proc/{nome}/comm") as f:
                    comando = f.read().strip()
            except (OSError, ValueError, IndexError):
                continue
            filhos.setdefault(pai, []).append((int(nome), comando))
        achados, pilha = [], [self.app.pid]
        while pilha:
            for pid, comando in filhos.get(pilha.pop(), []):
                pilha.append(pid)
                if comando.startswith("WebKitWebProces"):  # the kernel keeps 15 characters
                    achados.append(pid)
        return achados

    def matar_pagina(self):
        """Kills the page's web process, as a crash would end it; answers the pids killed."""
        pids = esperar(self.processos_da_pagina, "the page's web process")
        for pid in pids:
            os.kill(pid, signal.SIGKILL)
        return pids

    def pagina_depois_da_queda(self, descricao):
        """A new session and what its page shows, once a page with a body has loaded; the
        driver's session ends with the page's process, so each look needs a new one."""
        def olhar():
            try:
                s = self.sessao()
                r = s.rodar("return document.readyState === 'complete' && document.body && document.body.innerText ?"
                            " [location.href, window.__antesDaQueda === undefined, document.body.innerText.trim()] : null")
            except Falha as e:
                return Ainda(str(e))
            return (s, r["ok"]) if r.get("ok") else Ainda(f"the page gave {r}")
        return esperar(olhar, descricao)

    def gerenciador(self):
        """A window manager on the display (Openbox), as a player's desktop has."""
        self._iniciar_processo("openbox", ["openbox", "--sm-disable"], env=self.env)
        esperar(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in subprocess.run(
            ["xprop", "-display", self.display, "-root", "_NET_SUPPORTING_WM_CHECK"],
            capture_output=True, text=True, timeout=LIMITE).stdout, "the window manager")

    def janela_gerenciada(self):
        """The id of the one window the window manager manages."""
        saida = subprocess.run(["xprop", "-display", self.display, "-root", "_NET_CLIENT_LIST"],
                               capture_output=True, text=True, timeout=LIMITE).stdout
        m = re.search(r"# (0x[0-9a-f]+)$", saida.strip())
        return m.group(1) if m else None

    def dicas(self, janela):
        return subprocess.run(["xprop", "-display", self.display, "-id", janela, "WM_NORMAL_HINTS"],
                              capture_output=True, text=True, timeout=LIMITE).stdout

    def relato(self):
        """What a failed case leaves to read: the display and ports it used, and for each process
        it started whether it is still running and the end of what it wrote."""
        partes = [f"display {self.display}, ports {self.portas}, folder {self.pasta}"]
        for nome, processo, registro in self.processos:
            estado = processo.poll()
            partes.append(f"--- {nome} (pid {processo.pid}): " +
                          ("running" if estado is None else f"ended with {estado}"))
            registro.flush()
            registro.seek(0)
            partes.append(registro.read()[-3000:].rstrip())
        return "\n".join(p for p in partes if p)

    @staticmethod
    def _encerrar_processo(p):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()

    def encerrar(self, manter=False):
        """Ends every process, the display last; MANTER keeps the case's folder to read."""
        for _, p, registro in reversed(self.processos):
            self._encerrar_processo(p)
            registro.close()
        for reserva in self.reservas:
            reserva.liberar()
        if not manter:
            shutil.rmtree(self.pasta, ignore_errors=True)


def pedir(metodo, url, corpo=None, limite=LIMITE + 10):
    dados = json.dumps(corpo).encode() if corpo is not None else None
    r = urllib.request.Request(url, data=dados, method=metodo, headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(r, timeout=limite) as f:
            return json.loads(f.read())
    except urllib.error.HTTPError as e:
        return json.loads(e.read())
    except (urllib.error.URLError, ConnectionError, TimeoutError) as e:
        return {"value": {"error": "connection", "message": str(e)}}


class Sessao:
    def __init__(self, base, id_):
        self.url = f"{base}/session/{id_}"

    def navegar(self, endereco):
        r = pedir("POST", self.url + "/url", {"url": endereco})
        verificar(r.get("value") is None, f"navigation to {endereco} failed: {r}")

    def retangulo(self):
        return pedir("GET", self.url + "/window/rect")["value"]

    def rodar(self, corpo, *args):
        """Runs an async function body in the page; returns {"ok": value} or {"erro": reason}."""
        script = ("const fim = arguments[arguments.length - 1];"
                  f"(async (...args) => {{ {corpo} }})(...Array.from(arguments).slice(0, -1))"
                  ".then((v) => fim({ok: v === undefined ? null : v}),"
                  " (e) => fim({erro: (e instanceof Error) ? 'Error: ' + e.message : e}));")
        r = pedir("POST", self.url + "/execute/async", {"script": script, "args": list(args)})
        valor = r.get("value")
        verificar(isinstance(valor, dict) and ("ok" in valor or "erro" in valor), f"script failed: {r}")
        return valor

    def valor(self, corpo, *args):
        r = self.rodar(corpo, *args)
        verificar("ok" in r, f"unexpected answer {r!r} from: {corpo}")
        return r["ok"]

    def pagina_pronta(self):
        def pronta():
            # While one document replaces another (a first load, the load after a restart), the
            # driver can fail a script with an unknown error: the page is not ready yet.
            try:
                r = self.rodar("return document.readyState === 'complete'")
            except Falha as e:
                return Ainda(str(e))
            return r.get("ok") or Ainda(f"the page gave {r}")
        esperar(pronta, "the page to load")


# --- cases -----------------------------------------------------------------------------------

def caso_tamanho(amb, programas):
    """The window is 900 x 560, fixed for the user, and the page can size, centre and fill it."""
    amb.iniciar(programas["launcher"])
    s = amb.sessao()
    s.pagina_pronta()
    verificar(s.valor("return [innerWidth, innerHeight]") == [900, 560], "page viewport is not 900 x 560")
    janelas = esperar(amb.janelas_x, "the X window")
    verificar(len(janelas) == 1, f"expected one window, found {janelas}")
    id_, largura, altura = janelas[0]
    verificar((largura, altura) == (900, 560), f"X window is {largura} x {altura}")
    dicas = amb.dicas(id_)
    verificar("minimum size: 900 by 560" in dicas and "maximum size: 900 by 560" in dicas,
              f"size hints do not fix the window: {dicas}")
    r = s.retangulo()
    verificar((r["x"], r["y"]) == ((1920 - 900) // 2, (1080 - 560) // 2), f"window is not centred: {r}")

    w = "const w = window.__ORVALDA__.window.getCurrentWindow();"
    s.valor(w + "await w.setSize(1000, 620); await w.center();")
    esperar(lambda: s.valor("return [innerWidth, innerHeight]") == [1000, 620], "the new size")
    verificar("maximum size: 1000 by 620" in amb.dicas(id_), "set size left the window resizable")
    s.valor(w + "await w.setFullscreen(true);")
    esperar(lambda: s.valor("return [innerWidth, innerHeight]") == [1920, 1080], "full screen")
    verificar(s.valor(w + "return await w.isFullscreen();") is True, "isFullscreen is not true")
    s.valor(w + "await w.setFullscreen(false);")
    esperar(lambda: s.valor("return [innerWidth, innerHeight]") == [1000, 620], "the size after full screen")
    verificar(s.valor(w + "return await w.innerSize();") == {"width": 1000, "height": 620}, "innerSize")


def caso_gerenciador(amb, programas):
    """Under a window manager: fixed for the user, full screen on and off, and full screen ended
    by the window manager itself gives the fixed window back."""
    amb.gerenciador()
    amb.iniciar(programas["launcher"])
    s = amb.sessao()
    s.pagina_pronta()
    id_ = esperar(amb.janela_gerenciada, "the managed window")
    fixa = lambda: "minimum size: 900 by 560" in amb.dicas(id_) and "maximum size: 900 by 560" in amb.dicas(id_)
    verificar(fixa(), f"size hints do not fix the window: {amb.dicas(id_)}")
    w = "const w = window.__ORVALDA__.window.getCurrentWindow();"
    s.valor(w + "await w.setFullscreen(true);")
    esperar(lambda: s.valor("return [innerWidth, innerHeight]") == [1920, 1080], "full screen")
    verificar(s.valor(w + "return await w.isFullscreen();") is True, "isFullscreen is not true")
    s.valor(w + "await w.setFullscreen(false);")
    esperar(lambda: s.valor("return [innerWidth, innerHeight]") == [900, 560], "the size after full screen")
    verificar(fixa(), "the window stayed resizable after full screen")

    s.valor(w + "await w.setFullscreen(true);")
    esperar(lambda: s.valor("return [innerWidth, innerHeight]") == [1920, 1080], "full screen again")
    subprocess.run(["wmctrl", "-i", "-r", id_, "-b", "remove,fullscreen"], env=amb.env, check=True, timeout=LIMITE)
    esperar(lambda: s.valor("return [innerWidth, innerHeight]") == [900, 560], "the size the window manager restored")
    verificar(s.valor(w + "return await w.isFullscreen();") is False, "isFullscreen still true after the window manager ended it")
    esperar(fixa, "the window to be fixed again")


def caso_politica(amb, programas):
    """Every HTML answer carries the policy with the page's digests; only admitted scripts run."""
    amb.iniciar(programas["app"])
    s = amb.sessao()
    s.pagina_pronta()
    politica = s.valor("return (await fetch(location.href)).headers.get('content-security-policy')")
    verificar(politica == "default-src 'self'; frame-src 'self' http://127.0.0.1:*; "
              "script-src 'self' 'sha256-H3nz8BkmSmzTITEsLSfELJmsEN9fPkrLb7s2JpNcXD0='",
              f"policy header is {politica!r}")
    estado = s.valor("return [window.appJs === true, window.inlinePermitido === true, window.inlineRecusado === true]")
    verificar(estado == [True, True, False], f"[script file, admitted inline, other inline] ran: {estado}")
    injetado = s.valor("const e = document.createElement('script'); e.textContent = 'window.injetado = 1';"
                       "document.head.append(e); return window.injetado === 1")
    verificar(injetado is False, "an inline script added to the page ran")
    # Look-up fallbacks of the page protocol.
    casos = [("/pasta", "pasta"), ("/pasta/", "pasta"), ("/avulsa", "avulsa"), ("/sem/chave", "página do teste"),
             ("/dados/a%C3%A7%C3%A3o.txt", "acentuado"), ("/", "página do teste")]
    for caminho, texto in casos:
        corpo = s.valor("return await (await fetch(arguments[0])).text()", caminho)
        verificar(texto in corpo, f"{caminho} gave {corpo!r}")
    verificar(s.valor("return (await fetch('/app.js')).headers.get('content-security-policy')") is None,
              "a script answer carries the page policy")

    amb.iniciar(programas["launcher"])
    s = amb.sessao()
    s.pagina_pronta()
    politica = s.valor("return (await fetch(location.href)).headers.get('content-security-policy')")
    verificar(politica and "script-src" in politica, f"the launcher page has no policy header: {politica!r}")
    injetado = s.valor("const e = document.createElement('script'); e.textContent = 'window.injetado = 1';"
                       "document.head.append(e); return window.injetado === 1")
    verificar(injetado is False, "an inline script added to the launcher page ran")


def caso_comandos(amb, programas):
    """Commands answer, reject with their value, and unknown names or ungranted operations are refused."""
    amb.iniciar(programas["app"])
    s = amb.sessao()
    s.pagina_pronta()
    i = "return await window.__ORVALDA__.core.invoke(...args)"
    casos = [
        (("eco", {"url": "https://x/", "n": [1, 2]}), {"ok": {"url": "https://x/", "n": [1, 2]}}),
        (("eco",), {"ok": {}}),
        (("recusar", {}), {"erro": "recusado"}),
        (("nao_existe", {}), {"erro": "Command nao_existe not found"}),
    ]
    for args, esperado in casos:
        verificar(s.rodar(i, *args) == esperado, f"invoke{args} gave {s.rodar(i, *args)}")
    r = s.rodar("return await window.__ORVALDA__.window.getCurrentWindow().maximize()")
    verificar(r == {"erro": "window.maximize not allowed on window main"}, f"ungranted operation gave {r}")
    r = s.rodar("return await window.__ORVALDA__.window.getCurrentWindow().setSize('x', 1)")
    verificar("erro" in r, f"a size that is no number was accepted: {r}")

    amb.iniciar(programas["launcher"])
    s = amb.sessao()
    s.pagina_pronta()
    verificar(s.rodar(i, "versao_launcher") == {"ok": "0.3.801"}, "versao_launcher did not answer")
    verificar(s.rodar(i, "nao_existe", {}) == {"erro": "Command nao_existe not found"}, "unknown command")


class PaginaEstranha(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        corpo = b"<!doctype html><meta charset='utf-8'><p id='estranha'>outra origem</p>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(corpo)))
        self.end_headers()
        self.wfile.write(corpo)

    def log_message(self, *args):
        pass


def caso_origem_estranha(amb, programas):
    """A page of another origin in the window has no bridge, and frames of it stay out of ours."""
    servidor = http.server.ThreadingHTTPServer(("127.0.0.1", 0), PaginaEstranha)
    threading.Thread(target=servidor.serve_forever, daemon=True).start()
    estranha = f"http://127.0.0.1:{servidor.server_address[1]}/jogo.html"
    try:
        amb.iniciar(programas["app"])
        s = amb.sessao()
        s.pagina_pronta()
        verificar(s.valor("return typeof window.__ORVALDA__") == "object", "the app page has no bridge")
        # A frame of another origin inside the app page is refused; the frame stays empty.
        s.valor("const f = document.createElement('iframe'); f.src = arguments[0]; document.body.append(f);"
                "await new Promise((r) => setTimeout(r, 1500));", estranha)
        verificar(s.valor("const d = document.querySelector('iframe').contentDocument;"
                          "return d !== null && d.getElementById('estranha') === null"), "a foreign frame loaded")

        s.navegar(estranha)
        s.pagina_pronta()
        verificar(s.valor("return document.getElementById('estranha') !== null"), "the foreign page did not load")
        sem_ponte = s.valor("return [typeof window.__ORVALDA__, typeof window.__orvaldaEntregar,"
                            " typeof (window.webkit && window.webkit.messageHandlers &&"
                            " window.webkit.messageHandlers.orvalda)]")
        verificar(sem_ponte == ["undefined", "undefined", "undefined"], f"the foreign page sees {sem_ponte}")
        chamadas = [
            "return await window.__ORVALDA__.core.invoke('eco', {})",
            "return await window.__ORVALDA__.window.getCurrentWindow().setSize(500, 500)",
            # The bridge's own DOM events go unanswered here.
            "document.dispatchEvent(new CustomEvent('orvalda:pedido', {detail: JSON.stringify("
            "{id: 1, mensagem: {tipo: 'comando', nome: 'eco', argumentos: '{}'}})}));"
            "const r = await Promise.race([new Promise((ok) => document.addEventListener('orvalda:resposta', ok)),"
            " new Promise((ok) => setTimeout(ok, 800))]);"
            "if (!r) throw 'no answer'; return r.detail",
        ]
        for chamada in chamadas:
            r = s.rodar(chamada)
            verificar("erro" in r, f"a call from the foreign page succeeded: {chamada} -> {r}")
        verificar(s.valor("return [innerWidth, innerHeight]") == [900, 560], "the foreign page resized the window")
    finally:
        servidor.shutdown()


def caso_arquivo_local(amb, programas):
    """A local file (what a file dropped on the window asks for) never replaces the page."""
    amb.iniciar(programas["launcher"])
    s = amb.sessao()
    s.pagina_pronta()
    antes = s.valor("return location.href")
    # A session that does not wait for the load: a driver left waiting on a navigation the window
    # refused ends, seconds to a minute later, with WebKit's web process stopping on an assertion.
    s = amb.sessao(pageLoadStrategy="none")
    s.navegar("file:///etc/hostname")
    # The page's messages reach the window in order, so once a bridge call made now is answered,
    # the window has decided on the navigation; a file let through would replace the page at once.
    s.valor("await window.__ORVALDA__.core.invoke('versao_launcher')")
    time.sleep(0.5)
    verificar(s.valor("return location.href") == antes, "the window left its page for a local file")
    verificar(s.valor("return typeof window.__ORVALDA__.core.invoke") == "function", "the bridge is gone")


def caso_evento(amb, programas):
    """An event emitted from a worker thread reaches the listener; an unlistened one does not."""
    amb.iniciar(programas["app"])
    s = amb.sessao()
    s.pagina_pronta()
    recebidos = s.valor("""
        const o = window.__ORVALDA__;
        const recebidos = [];
        const chegaram = (lista) => new Promise((ok) => {
            const olhar = () => lista.length ? ok() : setTimeout(olhar, 20);
            olhar();
        });
        const parar = await o.event.listen('atualizacao', (e) => recebidos.push(e));
        await o.core.invoke('emitir', {fase: 'baixando', feitos: 3, texto: 'ação \\u2028 "fim"'});
        await chegaram(recebidos);
        parar();
        // Events arrive in order: once a second listener has the next one, the first would have too.
        const outros = [];
        await o.event.listen('atualizacao', (e) => outros.push(e));
        await o.core.invoke('emitir', {fase: 'depois'});
        await chegaram(outros);
        return recebidos;""")
    esperado = [{"event": "atualizacao", "payload": {"fase": "baixando", "feitos": 3, "texto": 'ação \u2028 "fim"'}}]
    verificar(recebidos == esperado, f"listener received {recebidos}")


def caso_reinicio(amb, programas):
    """Restart runs the program again in the same process, and the window comes back."""
    amb.iniciar(programas["app"])
    s = amb.sessao()
    s.pagina_pronta()
    s.valor("localStorage.setItem('ov_teste', 'guardado')")
    # The program is replaced while the script runs, so this call has no answer to wait for.
    pedir("POST", s.url + "/execute/async", {"script": "window.__ORVALDA__.core.invoke('reiniciar')", "args": []}, 5)
    time.sleep(1)
    verificar(amb.app.poll() is None, f"the program ended with {amb.app.poll()} instead of restarting")

    def sessao_no_novo_programa():
        # The driver may still hand out a session on the connection that the restart cut.
        try:
            nova = amb.sessao()
            r = nova.rodar("return 1")
        except Falha as e:
            return Ainda(str(e))
        return nova if r == {"ok": 1} else Ainda(f"the page gave {r}")
    s = esperar(sessao_no_novo_programa, "a session on the restarted program")
    s.pagina_pronta()
    verificar(s.valor("return location.href") == ORIGEM + "/index.html", "the restarted window is not on its page")
    verificar(s.valor("return localStorage.getItem('ov_teste')") == "guardado", "local storage did not survive")
    janelas = esperar(amb.janelas_x, "the X window after restart")
    verificar([(l, a) for _, l, a in janelas] == [(900, 560)], f"windows after restart: {janelas}")
    pedir("POST", s.url + "/execute/async", {"script": "window.__ORVALDA__.core.invoke('sair')", "args": []}, 5)
    verificar(amb.app.wait(LIMITE) == 7, "exit code of sair(7)")


def caso_falha_inicio(amb, programas):
    """A failed context creation and a window that cannot open end with 101 and one line."""
    for argumentos, env, trecho in [
        ([programas["app"], "--contexto-falha"], amb.env,
         "the generated application context panicked during its creation: constante inválida"),
        ([programas["produto"]], {k: v for k, v in amb.env.items() if k != "DISPLAY"},
         "error while running the application: cannot open the display"),
    ]:
        r = subprocess.run(argumentos, env=env, capture_output=True, text=True, timeout=LIMITE)
        verificar(r.returncode == 101, f"{argumentos} ended with {r.returncode}")
        linhas = r.stderr.splitlines()
        verificar(len(linhas) == 1 and trecho in linhas[0], f"{argumentos} wrote {r.stderr!r}")
        verificar(amb.janelas_x() == [], "a window was shown")


def caso_produto_sem_automacao(amb, programas):
    """The product ignores its command line: --automation gives the driver nothing to drive."""
    amb.iniciar(programas["produto"])
    esperar(amb.janelas_x, "the product's window")
    r = pedir("POST", amb.base + "/session", {"capabilities": {"alwaysMatch": {}}}, 5)
    verificar("sessionId" not in r.get("value", {}), f"the product accepted a WebDriver session: {r}")
    verificar(amb.app.poll() is None, "the product ended")


def caso_processo_da_pagina(amb, programas):
    """A page whose web process dies comes back as a fresh start page, a few times in a short
    while; then the window keeps a plain message, and the end of that page starts nothing."""
    amb.iniciar(programas["app"])
    s = amb.sessao()
    s.pagina_pronta()
    inicio = time.monotonic()
    for vez in range(1, 4):
        s.valor("window.__antesDaQueda = 1")  # goes with the page
        mortos = amb.matar_pagina()
        s, estado = amb.pagina_depois_da_queda(f"the page after crash {vez}")
        verificar(estado == [ORIGEM + "/index.html", True, "página do teste"], f"after crash {vez} the window shows {estado}")
        verificar(not set(mortos) & set(amb.processos_da_pagina()), f"crash {vez}: the killed process is still there")
        eco = s.rodar("return await window.__ORVALDA__.core.invoke('eco', {n: arguments[0]})", vez)
        verificar(eco == {"ok": {"n": vez}}, f"the bridge after crash {vez} gave {eco}")

    amb.matar_pagina()
    s, estado = amb.pagina_depois_da_queda("the message after the fourth crash")
    decorrido = time.monotonic() - inicio
    mensagem = "A página do launcher parou de funcionar várias vezes seguidas. Feche o launcher e abra de novo."
    verificar(estado == ["about:blank", True, mensagem], f"after four crashes in {decorrido:.0f} s the window shows {estado}")
    verificar(s.valor("return typeof window.__ORVALDA__") == "undefined", "the message page has the bridge")

    # Without a driver asking for the page, nothing starts a web process again.
    pedir("DELETE", s.url)
    amb.matar_pagina()
    time.sleep(3)
    verificar(amb.processos_da_pagina() == [], f"a web process started after the message page ended: {amb.processos_da_pagina()}")
    verificar(amb.app.poll() is None and len(amb.janelas_x()) == 1, "the window did not stay")

    # The launcher's own page comes back as its start page.
    amb.iniciar(programas["launcher"])
    s = amb.sessao()
    s.pagina_pronta()
    s.valor("window.__antesDaQueda = 1")
    amb.matar_pagina()
    s, estado = amb.pagina_depois_da_queda("the launcher page after a crash")
    verificar(estado[:2] == [ORIGEM + "/launcher/index.html", True], f"after a crash the launcher window shows {estado}")
    verificar(s.valor("return document.getElementById('iniciar') !== null"), "the launcher page has no Iniciar button")


def pixels_da_janela(amb, janela):
    """The window's pixels as the display shows them: (width, height, RGB bytes)."""
    ppm = subprocess.run(["import", "-window", janela, "-depth", "8", "ppm:-"], env=amb.env, capture_output=True, timeout=30,
                         check=True).stdout
    cabecalho = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", ppm)  # one blank ends the header
    verificar(cabecalho is not None, "import gave no 8-bit PPM")
    return int(cabecalho.group(1)), int(cabecalho.group(2)), ppm[cabecalho.end():]


def caso_desenho(amb, programas):
    """Xvfb's OpenGL is Mesa's renderer in software: the page's web process then paints on the
    processor, and the compositor still draws the page's backdrop blur."""
    amb.iniciar(programas["app"])
    s = amb.sessao()
    s.pagina_pronta()
    for pid in amb.processos_da_pagina():
        with open(f"/proc/{pid}/environ", "rb") as f:
            ambiente = f.read().split(b"\0")
        verificar(b"WEBKIT_SKIA_ENABLE_CPU_RENDERING=1" in ambiente, f"web process {pid} does not paint on the processor")

    # Stripes of pure red and blue, 8 px each, under a glass that blurs what is behind it.
    s.valor("document.body.innerHTML = '';"
            "const listras = document.createElement('div');"
            "listras.style.cssText = 'position:fixed;inset:0;background:repeating-linear-gradient(90deg,#f00 0 8px,#00f 8px 16px)';"
            "const vidro = document.createElement('div');"
            "vidro.style.cssText = 'position:fixed;left:200px;top:150px;width:400px;height:250px;"
            "-webkit-backdrop-filter:blur(10px);backdrop-filter:blur(10px)';"
            "document.body.append(listras, vidro);"
            "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));")
    janela = esperar(amb.janelas_x, "the X window")[0][0]

    def borrado():
        largura, _, rgb = pixels_da_janela(amb, janela)
        def cor(x, y):
            i = 3 * (y * largura + x)
            return tuple(rgb[i:i + 3])
        fora = {cor(x, 60) for x in range(0, 160)}
        dentro = [cor(x, 275) for x in range(300, 500)]
        puras = {(255, 0, 0), (0, 0, 255)}
        misturadas = sum(1 for c in dentro if c[0] > 60 and c[2] > 60 and c[1] < 40)  # red and blue, no white
        return (fora == puras, misturadas, len(dentro), sorted(fora)[:6])
    def pronto():
        nitidas, misturadas, total, _ = borrado()
        return nitidas and misturadas == total
    try:
        esperar(pronto, "the blurred glass on the screen")
    except Falha:
        raise Falha(f"stripes outside sharp, blurred pixels inside of all: {borrado()}")


CASOS = {nome[len("caso_"):]: f for nome, f in globals().items() if nome.startswith("caso_")}


def main():
    caso, app, launcher, produto = sys.argv[1:5]
    programas = {"app": app, "launcher": launcher, "produto": produto}
    amb = Ambiente()
    try:
        CASOS[caso](amb, programas)
    except Exception as e:  # a failed check, or a helper command that failed or hung
        traceback.print_exc()
        print(f"FAILED {caso}: {e}\n{amb.relato()}", file=sys.stderr)
        amb.encerrar(manter=True)
        return 1
    amb.encerrar()
    print(f"ok {caso}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
