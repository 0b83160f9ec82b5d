#!/usr/bin/env node
// The sample game site: everything the launcher talks to, on 127.0.0.1 over HTTPS, for trying
// the launcher out and for its end-to-end tests. It makes its own certificate authority and its
// own Ed25519 key pair in the folder it is given (kept there, so the launcher built against them
// keeps working across restarts), signs the sample client's manifest and a sample installer, and
// serves:
//
//   servidor/api/versao.php           the version reply, with CORS for the launcher's page origin
//   cliente/manifesto.json (+ .sig)   the signed manifest of the sample client
//   cliente/arquivos/<caminho>        the client files
//   cliente/Orvalda-setup.exe (+ .sig) a signed installer: a script that records its arguments
//
// Faults for the pages to show are switched at run time with POST /__site/modo?valor=NAME:
//   normal, fora (every request is cut), velho (the launcher is below the minimum),
//   novo (a newer launcher is published), corrompido (one client file arrives wrong),
//   retido (the largest client file stops after its first piece until the mode changes).
//
// Usage: node site.mjs --pasta DIR [--porta N] [--origem ORIGIN]
// The first line on standard output is JSON: {"raiz","chavePublica","ca","porta","instalador"}.
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const aqui = path.dirname(fileURLToPath(import.meta.url));

function argumentos(argv) {
  const opcoes = { porta: 0, origem: 'orvalda://app.orvalda.localhost' };
  for (let i = 0; i < argv.length; i += 2) {
    const nome = argv[i].replace(/^--/, '');
    opcoes[nome] = argv[i + 1];
  }
  if (!opcoes.pasta) throw new Error('uso: node site.mjs --pasta DIR [--porta N]');
  opcoes.porta = Number(opcoes.porta) || 0;
  return opcoes;
}

// A certificate authority and a server certificate for 127.0.0.1 and localhost, made once.
function certificados(pasta) {
  const ca = path.join(pasta, 'ca.pem');
  if (fs.existsSync(ca) && fs.existsSync(path.join(pasta, 'servidor.pem'))) return;
  const openssl = (...args) => execFileSync('openssl', args, { cwd: pasta, stdio: 'ignore' });
  openssl('req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
    '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '3650', '-subj', '/CN=Orvalda sample site CA',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
  openssl('req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
    '-keyout', 'servidor.key', '-out', 'servidor.csr', '-subj', '/CN=127.0.0.1');
  fs.writeFileSync(path.join(pasta, 'ext.cnf'),
    'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n');
  openssl('x509', '-req', '-in', 'servidor.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key',
    '-CAcreateserial', '-out', 'servidor.pem', '-days', '3650', '-extfile', 'ext.cnf');
}

// The site's Ed25519 key pair; the launcher is built with the public half.
function chaves(pasta) {
  const arquivo = path.join(pasta, 'assinatura.key.pem');
  if (!fs.existsSync(arquivo)) {
    const { privateKey } = crypto.generateKeyPairSync('ed25519');
    fs.writeFileSync(arquivo, privateKey.export({ type: 'pkcs8', format: 'pem' }), { mode: 0o600 });
  }
  const privada = crypto.createPrivateKey(fs.readFileSync(arquivo));
  const x = crypto.createPublicKey(privada).export({ format: 'jwk' }).x;
  const publica = Buffer.from(x, 'base64url').toString('base64');
  return { privada, publica };
}

const assinar = (privada, bytes) => crypto.sign(null, bytes, privada).toString('base64');
const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

// The sample client: the files under cliente/ beside this script, plus a few generated ones so
// that a download shows progress.
function clienteDeExemplo() {
  const arquivos = new Map();
  const juntar = (base, rel = '') => {
    for (const nome of fs.readdirSync(path.join(base, rel)).sort()) {
      const r = rel ? `${rel}/${nome}` : nome;
      if (fs.statSync(path.join(base, r)).isDirectory()) juntar(base, r);
      else arquivos.set(r, fs.readFileSync(path.join(base, r)));
    }
  };
  juntar(path.join(aqui, 'cliente'));
  // Deterministic filler so every run of the site serves the same client.
  const semente = (n, tamanho) => {
    const bytes = Buffer.alloc(tamanho);
    let x = n * 2654435761 >>> 0;
    for (let i = 0; i < tamanho; i++) { x = (x * 1103515245 + 12345) >>> 0; bytes[i] = x >>> 24; }
    return bytes;
  };
  arquivos.set('prototipo/dados/mundo.bin', semente(1, 6 * 1024 * 1024));
  for (let i = 1; i <= 12; i++) arquivos.set(`prototipo/dados/regiao-${String(i).padStart(2, '0')}.bin`, semente(i + 1, 96 * 1024));
  arquivos.set('prototipo/som/tema de abertura.ogg', semente(99, 256 * 1024));
  return arquivos;
}

function manifesto(arquivos) {
  const entradas = [...arquivos].map(([caminho, bytes]) => ({ caminho, tamanho: bytes.length, sha256: sha256(bytes) }));
  return Buffer.from(JSON.stringify({
    formato: 1,
    versao: '1.0.0',
    gerado_em: '2026-12-01T12:00:00Z',
    pastas: ['prototipo', 'entrar'],
    arquivos: entradas,
    total_bytes: entradas.reduce((s, e) => s + e.tamanho, 0),
    nota: 'Primeira versão do cliente de exemplo.\nAs regiões do norte estão abertas.',
    notas: [
      { versao: '1.0.0', data: '2026-12-01', nota: 'Primeira versão do cliente de exemplo.\nAs regiões do norte estão abertas.',
        en: 'First version of the sample client.\nThe northern regions are open.',
        es: 'Primera versión del cliente de ejemplo.\nLas regiones del norte están abiertas.',
        ru: 'Первая версия клиента-примера.\nСеверные регионы открыты.' },
      { versao: '0.9.0', data: '2026-11-10', nota: 'Versão de teste fechada.' },
    ],
  }, null, 2));
}

// The installer records how it was started, beside the site's own files, and ends at once.
function instalador(pasta) {
  const registro = path.join(path.resolve(pasta), 'instalador-argumentos.txt');
  return Buffer.from(`#!/bin/sh\nprintf '%s\\n' "$@" > '${registro}'\nexit 0\n`);
}

function principal() {
  const opcoes = argumentos(process.argv.slice(2));
  fs.mkdirSync(opcoes.pasta, { recursive: true });
  certificados(opcoes.pasta);
  const { privada, publica } = chaves(opcoes.pasta);

  const arquivos = clienteDeExemplo();
  const textoManifesto = manifesto(arquivos);
  const exe = instalador(opcoes.pasta);
  const estaticos = new Map([
    ['/cliente/manifesto.json', textoManifesto],
    ['/cliente/manifesto.sig', Buffer.from(assinar(privada, textoManifesto))],
    ['/cliente/Orvalda-setup.exe', exe],
    ['/cliente/Orvalda-setup.exe.sig', Buffer.from(assinar(privada, exe))],
  ]);
  for (const [caminho, bytes] of arquivos) {
    estaticos.set('/cliente/arquivos/' + caminho, bytes);
  }
  const maior = [...arquivos].sort((a, b) => b[1].length - a[1].length)[0][0];
  let modo = 'normal';

  const servidor = https.createServer({
    key: fs.readFileSync(path.join(opcoes.pasta, 'servidor.key')),
    cert: fs.readFileSync(path.join(opcoes.pasta, 'servidor.pem')),
  }, (req, res) => {
    const url = new URL(req.url, 'https://127.0.0.1');
    if (req.method === 'POST' && url.pathname === '/__site/modo') {
      modo = url.searchParams.get('valor') || 'normal';
      res.writeHead(200, { 'Content-Type': 'text/plain' }).end(modo);
      return;
    }
    if (modo === 'fora') { req.socket.destroy(); return; }
    if (url.pathname === '/servidor/api/versao.php') {
      res.writeHead(200, {
        'Content-Type': 'application/json; charset=utf-8',
        'Cache-Control': 'no-store',
        'Access-Control-Allow-Origin': opcoes.origem,
      });
      res.end(JSON.stringify({
        ok: true,
        numero: '1.0.0',
        nota: 'Primeira versão do cliente de exemplo.',
        manifesto: `${raiz}cliente/manifesto.json`,
        base: `${raiz}cliente/arquivos/`,
        baixar: `${raiz}cliente/Orvalda-setup.exe`,
        launcher_atual: modo === 'novo' ? '0.3.802' : '0.3.801',
        launcher_minimo: modo === 'velho' ? '9.9.0' : '0.3.0',
      }));
      return;
    }
    let pedido;
    try { pedido = decodeURIComponent(url.pathname); } catch { pedido = ''; }
    let corpo = estaticos.get(pedido);
    if (!corpo || req.method !== 'GET') { res.writeHead(404, { 'Content-Type': 'text/plain' }).end('404'); return; }
    const alvo = pedido.replace('/cliente/arquivos/', '');
    if (modo === 'corrompido' && alvo === 'entrar/index.html') {
      corpo = Buffer.from(corpo);
      corpo[0] ^= 0xff;
    }
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': corpo.length });
    if (modo === 'retido' && alvo === maior) {
      // The first piece goes out now, the rest once the mode changes.
      const passo = 64 * 1024;
      res.write(corpo.subarray(0, passo));
      const seguir = () => {
        if (res.destroyed) return;
        if (modo === 'retido') { setTimeout(seguir, 50); return; }
        res.end(corpo.subarray(passo));
      };
      seguir();
      return;
    }
    res.end(corpo);
  });

  let raiz = '';
  servidor.listen(opcoes.porta, '127.0.0.1', () => {
    const porta = servidor.address().port;
    raiz = `https://127.0.0.1:${porta}/`;
    const dados = {
      raiz,
      chavePublica: publica,
      ca: path.resolve(opcoes.pasta, 'ca.pem'),
      porta,
      instalador: path.resolve(opcoes.pasta, 'instalador-argumentos.txt'),
    };
    fs.writeFileSync(path.join(opcoes.pasta, 'site.json'), JSON.stringify(dados));
    process.stdout.write(JSON.stringify(dados) + '\n');
  });
  for (const sinal of ['SIGINT', 'SIGTERM']) process.on(sinal, () => servidor.close(() => process.exit(0)));
}

principal();
