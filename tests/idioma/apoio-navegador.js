// Serves the launcher's page scripts and the small test pages of this folder on 127.0.0.1,
// under the same content security policy as the launcher (no inline script or style), and
// starts headless Chromium with the flags each test asks for.
'use strict';

const fs = require('fs');
const http = require('http');
const path = require('path');
const { chromium } = require('playwright-core');

const RAIZ = path.resolve(__dirname, '..', '..');
const LAUNCHER = path.join(RAIZ, 'dist', 'launcher');
const PAGINAS = path.join(__dirname, 'paginas');
const POLITICA = "default-src 'self'; script-src 'self'; style-src 'self'";
const TIPOS = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8' };

const BASE = ['--no-sandbox', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'];
const FLAGS = {
  semWebgl: ['--disable-gpu', '--disable-software-rasterizer'],
  software: ['--use-angle=swiftshader', '--enable-unsafe-swiftshader'],
};
// The browser otherwise tells pages it is driven by automation, which turns the check off.
const SEM_AUTOMACAO = '--disable-blink-features=AutomationControlled';

// Answers { url, pedidos, fechar }: `pedidos` lists the paths of "/__idioma" requests.
// `launcher`: the folder served under /launcher/ (dist/launcher unless a test staged its own).
async function servir(launcher = LAUNCHER) {
  const pedidos = [];
  const servidor = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname === '/__idioma') {
      pedidos.push(url.pathname + url.search);
      res.writeHead(200, { 'Content-Type': 'text/plain', 'Cache-Control': 'no-store' });
      res.end('ok');
      return;
    }
    let arquivo = null;
    if (url.pathname === '/launcher/pronto-idioma.js') arquivo = path.join(PAGINAS, 'pronto-idioma.js');
    else if (url.pathname.startsWith('/launcher/')) arquivo = path.join(launcher, url.pathname.slice(10));
    else if (url.pathname.startsWith('/t/')) arquivo = path.join(PAGINAS, url.pathname.slice(3));
    if (!arquivo || arquivo.includes('..') || !fs.existsSync(arquivo)) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, {
      'Content-Type': TIPOS[path.extname(arquivo)] || 'application/octet-stream',
      'Content-Security-Policy': POLITICA,
      'Cache-Control': 'no-store',
    });
    fs.createReadStream(arquivo).pipe(res);
  });
  await new Promise((ok) => servidor.listen(0, '127.0.0.1', ok));
  return {
    url: `http://127.0.0.1:${servidor.address().port}`,
    pedidos,
    fechar: () => new Promise((ok) => { servidor.closeAllConnections(); servidor.close(ok); }),
  };
}

// `tipo`: a key of FLAGS; `automacao`: leave navigator.webdriver true, as the browser sets it.
async function navegador(tipo, { automacao = false } = {}) {
  const args = [...BASE, ...FLAGS[tipo]];
  if (!automacao) args.push(SEM_AUTOMACAO);
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args, timeout: 30000 });
}

// A page that records its console warnings, refused-by-policy messages and ov:idioma events.
// Pages of one browser share a context (new contexts are slow to make); each page starts with
// local storage holding exactly `armazenado`, and per-run storage is the page's own.
// `antes`: a function, or [function, argument], run in the page before its own scripts.
const contextos = new WeakMap();
async function abrir(browser, { armazenado = {}, antes } = {}) {
  if (!contextos.has(browser)) contextos.set(browser, browser.newContext({ viewport: { width: 900, height: 560 } }));
  const pagina = await (await contextos.get(browser)).newPage();
  pagina.avisos = [];
  pagina.recusas = [];
  pagina.on('console', (m) => {
    if (m.type() === 'warning') pagina.avisos.push(m.text());
    if (/Content Security Policy/.test(m.text())) pagina.recusas.push(m.text());
  });
  await pagina.addInitScript((itens) => {
    try {
      localStorage.clear();
      for (const [k, v] of Object.entries(itens)) localStorage.setItem(k, v);
    } catch (e) { /* about:blank has no storage */ }
    window.eventosIdioma = [];
    document.addEventListener('ov:idioma', (e) => window.eventosIdioma.push(e.detail));
  }, armazenado);
  if (antes) await (Array.isArray(antes) ? pagina.addInitScript(antes[0], antes[1]) : pagina.addInitScript(antes));
  pagina.fecharTudo = () => pagina.close();
  return pagina;
}

module.exports = { servir, navegador, abrir };
