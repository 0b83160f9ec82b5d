// Shared fixtures of the page tests: the pages staged as the build stages them, served on
// loopback with the launcher's content security policy; a scripted version service on another
// origin; Debian's Chromium driven by playwright-core; and a scripted stand-in for the shell's
// global object, injected before any page script runs.
'use strict';

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const RAIZ = path.resolve(__dirname, '..', '..');
const HOST_APP = 'app.orvalda.localhost';
const CAPTURAS = process.env.ORVALDA_CAPTURAS || path.join(os.tmpdir(), 'orvalda-capturas');

const TIPOS = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.woff2': 'font/woff2', '.webp': 'image/webp',
  '.png': 'image/png', '.webm': 'video/webm', '.txt': 'text/plain; charset=utf-8',
};

function ouvir(servidor) {
  return new Promise((ok) => servidor.listen(0, '127.0.0.1', () => ok(servidor.address().port)));
}

// The version service: each test sets `responder(req, res)`; every request is recorded.
async function servicoVersao() {
  const s = {
    pedidos: [],
    responder: (req, res) => responderJson(res, 200, { ok: true, numero: '0.3.1' }),
  };
  s.http = http.createServer((req, res) => {
    res.setHeader('Access-Control-Allow-Origin', '*');
    s.pedidos.push({ url: req.url, headers: req.headers });
    s.responder(req, res);
  });
  s.porta = await ouvir(s.http);
  s.raiz = `http://127.0.0.1:${s.porta}/`;
  return s;
}

function responderJson(res, status, corpo) {
  res.writeHead(status, { 'Content-Type': 'application/json' });
  res.end(typeof corpo === 'string' ? corpo : JSON.stringify(corpo));
}

// Stages the pages with preparar.sh into a fresh folder, with the given server root.
function prepararPaginas(enderecoBase) {
  const destino = fs.mkdtempSync(path.join(os.tmpdir(), 'orvalda-paginas-'));
  execFileSync('bash', [path.join(RAIZ, 'ferramentas/paginas/preparar.sh'), destino, enderecoBase,
    'https://orvalda.example/'], { stdio: 'inherit' });
  return destino;
}

// The translation engine, its dictionaries and the graphics-card check have tests of their own;
// here they are left out, so that these tests see the launcher's own scripts alone (the page
// must work without them) and can stand in for the engine where a language matters.
const ALHEIOS = ['idioma-en.js', 'idioma-es.js', 'idioma-ru.js', 'idioma.js', 'sem-placa.css',
  'sem-placa.js', 'placa-exigida.js'].map((f) => `/launcher/${f}`);

// Serves the staged folder under the shell's policy; `falhar` lists paths answered with 404.
async function servidorPaginas(pasta, origemServico) {
  const s = { falhar: new Set(ALHEIOS) };
  const politica = [
    "default-src 'self'", "script-src 'self'", "style-src 'self'", "img-src 'self' data:",
    `connect-src 'self' ${origemServico}`, "font-src 'self'", "frame-src 'none'",
    "object-src 'none'", "base-uri 'self'", "form-action 'none'",
  ].join('; ');
  s.http = http.createServer((req, res) => {
    const caminho = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const arquivo = path.join(pasta, path.normalize(caminho));
    if (s.falhar.has(caminho) || !arquivo.startsWith(pasta) || !fs.existsSync(arquivo) ||
        !fs.statSync(arquivo).isFile()) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('404');
      return;
    }
    const cabecalhos = { 'Content-Type': TIPOS[path.extname(arquivo)] || 'application/octet-stream' };
    if (arquivo.endsWith('.html')) cabecalhos['Content-Security-Policy'] = politica;
    res.writeHead(200, cabecalhos);
    fs.createReadStream(arquivo).pipe(res);
  });
  s.porta = await ouvir(s.http);
  s.origem = `http://${HOST_APP}:${s.porta}`;
  return s;
}

function abrirNavegador() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run',
      '--autoplay-policy=no-user-gesture-required',
      `--host-resolver-rules=MAP ${HOST_APP} 127.0.0.1`],
  });
}

// The stand-in for the shell's global object. `roteiro.comandos` maps a command name to its
// answer, or to a list of answers for successive calls (the last one repeats):
//   { valor }            fulfilled with valor
//   { erro }             rejected with erro
//   { atraso: ms, ... }  answered after ms
//   { eventos: [...] }   these "atualizacao" payloads are emitted before the answer
//   { pendente: true }   kept open until the test calls __responder(nome, 'ok'|'falha', valor)
// A command without an entry rejects. Every call lands in window.__chamadas, every window
// operation in window.__janela, and both in the test's pagina.registro.
function casca(roteiro) {
  window.__SOFTGPU = true;
  const chamadas = [];
  const ouvintes = {};
  const pendentes = {};
  const janela = [];
  window.__chamadas = chamadas;
  window.__janela = janela;
  window.__emitir = (nome, payload) => (ouvintes[nome] || []).forEach((fn) => fn({ event: nome, payload }));
  window.__responder = (nome, tipo, valor) => pendentes[nome].shift()[tipo](valor);
  const comandos = roteiro.comandos || {};
  // The test keeps its own copy of every call through a binding, which outlives the page when
  // the launcher navigates to the game.
  const registrar = (entrada) => { if (window.__registro) window.__registro(entrada); };
  function invoke(nome, args) {
    chamadas.push({ nome, args: JSON.parse(JSON.stringify(args)) });
    registrar({ nome, args });
    let r = comandos[nome];
    if (Array.isArray(r)) r = r.length > 1 ? r.shift() : r[0];
    if (r === undefined) return Promise.reject(`sem roteiro para ${nome}`);
    return new Promise((ok, falha) => {
      const agir = () => {
        (r.eventos || []).forEach((p) => window.__emitir('atualizacao', p));
        if (r.pendente) (pendentes[nome] = pendentes[nome] || []).push({ ok, falha });
        else if ('erro' in r) falha(r.erro);
        else ok(r.valor);
      };
      if (r.atraso) setTimeout(agir, r.atraso); else agir();
    });
  }
  function operacao(nome, ...args) {
    janela.push([nome, ...args]);
    registrar({ nome: 'janela', args: [nome, ...args] });
    return (roteiro.janelaRecusa || []).includes(nome)
      ? Promise.reject(`window.${nome} not allowed`) : Promise.resolve();
  }
  window.__ORVALDA__ = {
    core: { invoke },
    event: {
      listen(nome, fn) {
        chamadas.push({ nome: 'listen', args: nome });
        (ouvintes[nome] = ouvintes[nome] || []).push(fn);
        return Promise.resolve(() => {});
      },
    },
    window: {
      getCurrentWindow: () => ({
        setFullscreen: (b) => operacao('setFullscreen', b),
        setSize: (l, a) => operacao('setSize', l, a),
        center: () => operacao('center'),
      }),
    },
  };
}

// A launcher whose every command answers as a healthy installation would.
function comandosPadrao(extra) {
  return Object.assign({
    versao_launcher: { valor: '0.3.801' },
    pasta_cliente: { valor: '/home/jogador/.local/share/com.orvalda.jogo/cliente' },
    versao_cliente: { valor: { instalado: false, versao: '', arquivos: 0, notas: [] } },
    notas_servidor: { valor: { versao: '0.3.1', notas: [] } },
    idioma_ler: { valor: null },
    sessao_ler: { valor: null },
    atualizar: { valor: { versao: '0.3.1', baixados: 0, bytesBaixados: 0 } },
    servir_cliente: { valor: 'http://127.0.0.1:8177/' },
    chave_cliente: { valor: 'ab'.repeat(32) },
  }, extra);
}

// Opens the launcher page in a fresh context. opcoes: roteiro (for casca; none = plain browser),
// armazenamento (local storage to seed), sessao (per-run storage to seed), calmo (false: full
// motion), consulta (the page address's query), idioma (a stand-in language of the engine).
async function abrirLauncher(navegador, paginas, opcoes = {}) {
  const contexto = await navegador.newContext({
    viewport: { width: 900, height: 560 },
    // Reduced motion unless a test looks at the motion itself: the still page costs the
    // software renderer far less, and the flow does not depend on it.
    reducedMotion: opcoes.calmo === false ? 'no-preference' : 'reduce',
  });
  if (opcoes.roteiro) await contexto.addInitScript(casca, opcoes.roteiro);
  // Only what the flow reads of the translation engine: its language and whether it is on.
  if (opcoes.idioma) {
    await contexto.addInitScript((a) => {
      window.__definidos = [];
      window.OVIdioma = { atual: a, ativo: a !== 'pt', definir: (l) => window.__definidos.push(l) };
    }, opcoes.idioma);
  }
  else await contexto.addInitScript(() => { window.__SOFTGPU = true; });
  const semente = { local: opcoes.armazenamento || {}, sessao: opcoes.sessao || {} };
  await contexto.addInitScript((s) => {
    if (window.top !== window || sessionStorage.getItem('__semeado')) return;
    sessionStorage.setItem('__semeado', '1');
    for (const [k, v] of Object.entries(s.local)) localStorage.setItem(k, v);
    for (const [k, v] of Object.entries(s.sessao)) sessionStorage.setItem(k, v);
  }, semente);
  const pagina = await contexto.newPage();
  pagina.violacoes = [];
  pagina.registro = [];
  await pagina.exposeFunction('__registro', (entrada) => pagina.registro.push(entrada));
  pagina.errosScript = [];
  pagina.avisos = [];
  await pagina.exposeFunction('__violacao', (v) => pagina.violacoes.push(v));
  await contexto.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => window.__violacao(`${e.violatedDirective} ${e.blockedURI}`));
  });
  pagina.on('pageerror', (e) => pagina.errosScript.push(String(e)));
  pagina.on('console', (m) => { if (m.type() === 'warning') pagina.avisos.push(m.text()); });
  // The game's entry page is not ours: any navigation to it is answered here and recorded.
  pagina.destinos = [];
  await contexto.route('**/entrar/index.html*', (rota) => {
    pagina.destinos.push(rota.request().url());
    rota.fulfill({ status: 200, contentType: 'text/html', body: '<p>jogo</p>' });
  });
  await pagina.goto(`${paginas.origem}/launcher/index.html${opcoes.consulta || ''}`);
  return pagina;
}

async function capturar(pagina, nome) {
  fs.mkdirSync(CAPTURAS, { recursive: true });
  await pagina.screenshot({ path: path.join(CAPTURAS, `${nome}.png`) });
}

// The page's visible state in one object, for compact assertions.
function estadoDaTela(pagina) {
  return pagina.evaluate(() => {
    const t = (id) => document.getElementById(id).textContent;
    const visivel = (id) => {
      const e = document.getElementById(id);
      return !!(e.offsetWidth || e.offsetHeight || e.getClientRects().length);
    };
    return {
      classe: [...document.body.classList].filter((c) => c.startsWith('est-')).join(' '),
      estado: t('estado'), barraTxt: t('barraTxt'), pct: t('barraPct'), arquivo: t('arquivo'), mb: t('mb'),
      largura: document.getElementById('barraFill').style.width,
      valor: document.getElementById('barra').getAttribute('aria-valuenow'),
      detalhe: t('erroDetalhe'), iniciar: !document.getElementById('iniciar').disabled,
      tentar: visivel('tentar'), baixar: visivel('baixarLink'), barra: visivel('barra'),
      versoes: t('versoes'), pasta: t('pasta'),
    };
  });
}

function notasDaTela(pagina) {
  return pagina.$$eval('#notas p', (ps) => ps.map((p) => p.textContent));
}

// One version service, one staging, one page server and one browser for a test file.
async function ambiente() {
  const servico = await servicoVersao();
  const pasta = prepararPaginas(servico.raiz);
  const paginas = await servidorPaginas(pasta, `http://127.0.0.1:${servico.porta}`);
  const navegador = await abrirNavegador();
  return {
    servico, paginas, navegador, pasta,
    abrir: (opcoes) => abrirLauncher(navegador, paginas, opcoes),
    // The reply the version service gives, as a healthy game site would answer.
    versao: (extra) => Object.assign({
      ok: true, numero: '0.3.1', manifesto: `${servico.raiz}cliente/manifesto.json`,
      base: `${servico.raiz}cliente/`, baixar: `${servico.raiz}cliente/Orvalda-setup.exe`,
      launcher_atual: '0.3.801', launcher_minimo: '0.3.0',
    }, extra),
    responderVersao(corpo, status = 200) {
      servico.responder = (req, res) => responderJson(res, status, corpo);
    },
    async fechar() {
      await navegador.close();
      servico.http.close();
      paginas.http.close();
      fs.rmSync(pasta, { recursive: true, force: true });
    },
  };
}

function chamadas(pagina, nome) {
  return pagina.evaluate((n) => window.__chamadas.filter((c) => !n || c.nome === n), nome);
}

module.exports = {
  RAIZ, ambiente, chamadas, servicoVersao, responderJson, prepararPaginas, servidorPaginas, abrirNavegador,
  abrirLauncher, comandosPadrao, capturar, estadoDaTela, notasDaTela,
};
