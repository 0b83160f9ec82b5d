// Loads the translation engine into a bare script context with just enough of a window for its
// pure rules: storage, a document element, events. No DOM walking happens here; the browser
// tests cover the document.
'use strict';

const fs = require('fs');
const path = require('path');
const vm = require('vm');

const PAGINAS = path.resolve(__dirname, '..', '..', 'dist', 'launcher');

function armazenamento(inicial) {
  const m = new Map(Object.entries(inicial || {}));
  return {
    getItem: (k) => (m.has(k) ? m.get(k) : null),
    setItem: (k, v) => { m.set(k, String(v)); },
    removeItem: (k) => { m.delete(k); },
  };
}

// Answers { OVIdioma, janela, eventos } with the engine started under `armazenado` (local
// storage), `busca` (the address's query) and `dicionarios` (code -> object, or true for the
// shipped file).
function carregar({ armazenado = {}, busca = '', dicionarios = { en: true, es: true, ru: true } } = {}) {
  const eventos = [];
  const raiz = {
    nodeType: 1, localName: 'html', parentElement: null, atribs: {},
    hasAttribute(n) { return n in this.atribs; },
    getAttribute(n) { return n in this.atribs ? this.atribs[n] : null; },
    setAttribute(n, v) { this.atribs[n] = String(v); },
    filhos: [],
    appendChild(n) { this.filhos.push(n); return n; },
  };
  const janela = {
    localStorage: armazenamento(armazenado),
    location: { search: busca, href: 'http://127.0.0.1/' + busca },
    URLSearchParams,
    MutationObserver: class { observe() {} disconnect() {} takeRecords() { return []; } },
    CustomEvent: class { constructor(tipo, o) { this.type = tipo; this.detail = o && o.detail; } },
    document: {
      readyState: 'complete', currentScript: null, documentElement: raiz, head: null,
      createTreeWalker: () => ({ nextNode: () => null }),
      getElementById: () => null,
      addEventListener() {},
      dispatchEvent(e) { eventos.push(e.detail); return true; },
      createElement: () => ({}),
    },
  };
  janela.window = janela;
  vm.createContext(janela);
  for (const [codigo, dic] of Object.entries(dicionarios)) {
    if (dic === true) {
      vm.runInContext(fs.readFileSync(path.join(PAGINAS, `idioma-${codigo}.js`), 'utf8'), janela);
    } else {
      janela[`OV_IDIOMA_${codigo.toUpperCase()}`] = dic;
    }
  }
  vm.runInContext(fs.readFileSync(path.join(PAGINAS, 'idioma.js'), 'utf8'), janela, { filename: 'idioma.js' });
  return { OVIdioma: janela.OVIdioma, janela, eventos, raiz };
}

module.exports = { carregar };
