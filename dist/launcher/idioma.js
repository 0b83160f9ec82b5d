// Translation engine of the launcher's pages.
//
// The pages are written in Portuguese and stay Portuguese in their source. When the player has
// chosen English, Spanish or Russian, this script translates what the page shows (text nodes,
// six attributes the player reads, text drawn on 2D canvases and the dialogs' texts) through
// the dictionaries idioma-en.js, idioma-es.js and idioma-ru.js, keyed by the Portuguese text,
// and keeps new and changed text translated while the page lives. It never touches form values
// (other than a button input's label), ids, or anything a page sends anywhere.
//
// Portuguese costs nothing: no observer, no hooks and no index are ever installed for it.
// Publishes the page global OVIdioma.
(function () {
  'use strict';

  var w = window;
  var d = w.document;

  var LINGUAS = ['pt', 'en', 'es', 'ru'];
  var LANG = { pt: 'pt-BR', en: 'en', es: 'es', ru: 'ru' };
  var CHAVE = 'ov_idioma';
  var CHAVE_URL = CHAVE + '_url';
  var ATRIBS = ['title', 'placeholder', 'aria-label', 'data-dica', 'data-dica-titulo', 'value'];
  var AVISO_TROCA = {
    pt: 'O idioma muda quando você abrir o jogo de novo.',
    en: 'The language changes the next time you open the game.',
    es: 'El idioma cambia la próxima vez que abras el juego.',
    ru: 'Язык сменится при следующем запуске игры.'
  };
  var LIMITE_CACHE = 20000;
  var PROFUNDIDADE_MODELOS = 3;
  var MAX_FRASES = 12;

  var LETRA = /[A-Za-z\u00C0-\u00D6\u00D8-\u00F6\u00F8-\u00FF]/;
  var SO_SIMBOLO = /^[\s0-9.,:;%+\-\u2212\u00D7x\/()\[\]#*\u00B7\u2022|<>=!?'"]*$/;
  var SUFIXO_PT = ['', 's', 'es', 'is', 'ns', 'ões', 'm', 'ram'];
  var SEM_QUEBRA = '[^\\n\\r\\u2028\\u2029]';
  var FRASE = /[.!?\u2026]+(?:\s+|$)/g;
  var BORDAS = /^(\s*)([\s\S]*?)(\s*)$/;
  var FORA_TAGS = { script: 1, style: 1, textarea: 1, noscript: 1 };

  var temProp = Object.prototype.hasOwnProperty;
  var scriptProprio = d.currentScript;

  // ---- state -------------------------------------------------------------------------------

  var atual = 'pt';
  var ativo = false;
  var indice = null;          // index of the current language, built by indexar
  var cache = new Map();      // whole text given to t -> its result
  var orig = new WeakMap();   // node -> what the engine replaced in it
  var ganchado = false;
  var observador = null;

  // ---- small helpers -----------------------------------------------------------------------

  function valido(c) { return typeof c === 'string' && LINGUAS.indexOf(c) >= 0; }

  function ler(k) {
    try { return w.localStorage.getItem(k); } catch (e) { return null; }
  }

  function gravar(k, v) {
    try { w.localStorage.setItem(k, v); } catch (e) { /* storage refused: skipped */ }
  }

  function dicionarioDe(c) {
    var g;
    try { g = w['OV_IDIOMA_' + c.toUpperCase()]; } catch (e) { g = null; }
    return g && typeof g === 'object' ? g : null;
  }

  function tem(obj, k) { return temProp.call(obj, k) && typeof obj[k] === 'string'; }

  function colapsar(s) { return s.replace(/\s+/g, ' '); }

  function escaparRe(s) { return s.replace(/[\\^$.*+?()[\]{}|\/]/g, '\\$&'); }

  // ---- index -------------------------------------------------------------------------------

  function arquivar(grupos, chave, modelo) {
    var g = grupos.get(chave);
    if (!g) { g = []; grupos.set(chave, g); }
    g.push(modelo);
  }

  function porPeso(a, b) { return b.peso - a.peso; } // Array sort is stable: equal weights keep order

  function indexar(dic) {
    var ind = {
      dic: dic,
      dicEsp: new Map(),
      baldeIni: new Map(),
      baldeFim: new Map(),
      soltos: [],
      dicMai: null
    };
    var chaves = Object.keys(dic);
    for (var i = 0; i < chaves.length; i++) {
      var k = chaves[i];
      if (typeof dic[k] !== 'string') continue;
      var c = colapsar(k).trim();
      if (c !== k && !ind.dicEsp.has(c)) ind.dicEsp.set(c, dic[k]);
      if (k.indexOf('{}') < 0) continue;

      var partes = k.split('{}');
      var lugares = [];
      var pos = 0;
      for (var p = 0; p < partes.length - 1; p++) {
        pos += partes[p].length;           // index of this placeholder in the key
        var suf = pos > 0 && LETRA.test(k.charAt(pos - 1));
        lugares.push({ suf: suf, op: suf || pos === 0 || pos + 2 === k.length });
        pos += 2;
      }
      var modelo = { chave: k, peso: k.length - 2 * lugares.length, lugares: lugares, partes: partes, re: null };
      var ini = partes[0];
      var fim = partes[partes.length - 1];
      if (ini !== '') arquivar(ind.baldeIni, ini.slice(0, 4), modelo);
      else if (fim !== '') arquivar(ind.baldeFim, fim.slice(-4), modelo);
      else ind.soltos.push(modelo);
    }
    ind.baldeIni.forEach(function (g) { g.sort(porPeso); });
    ind.baldeFim.forEach(function (g) { g.sort(porPeso); });
    ind.soltos.sort(porPeso);
    return ind;
  }

  function maiusculas(ind) {
    if (!ind.dicMai) {
      ind.dicMai = new Map();
      var chaves = Object.keys(ind.dic);
      for (var i = 0; i < chaves.length; i++) {
        var k = chaves[i];
        if (k.indexOf('{}') >= 0 || typeof ind.dic[k] !== 'string') continue;
        var m = k.toUpperCase();
        if (!ind.dicMai.has(m)) ind.dicMai.set(m, ind.dic[k].toUpperCase());
      }
    }
    return ind.dicMai;
  }

  // ---- lookup ------------------------------------------------------------------------------

  function padrao(modelo) {
    if (!modelo.re) {
      var fonte = '^' + escaparRe(modelo.partes[0]);
      for (var i = 0; i < modelo.lugares.length; i++) {
        fonte += '(' + SEM_QUEBRA + (modelo.lugares[i].op ? '*?' : '+?') + ')' + escaparRe(modelo.partes[i + 1]);
      }
      modelo.re = new RegExp(fonte + '$');
    }
    return modelo.re;
  }

  function trPedaco(p, prof) {
    var m = BORDAS.exec(p);
    if (m[2] === '') return p;
    return m[1] + trCentro(m[2], prof) + m[3];
  }

  function terminaEm(s, re) { return re.test(s.slice(-1)); }

  // Gives the output so far the plural that the Portuguese ending `fim` asked for.
  function comPlural(saida, fim) {
    if (fim === '' || atual === 'ru' || !LETRA.test(saida.slice(-1))) return saida;
    var verbo = fim === 'm' || fim === 'ram';
    if (atual === 'es') {
      if (verbo) return fim === 'm' ? saida + 'n' : saida;
      if (terminaEm(saida, /[aeiouáéóAEIOUÁÉÓ]/)) return saida + 's';
      if (terminaEm(saida, /[zZ]/)) return saida.slice(0, -1) + 'ces';
      var m = /([áéíóúÁÉÍÓÚ])([nsNS])$/.exec(saida);
      if (m) {
        var plana = { á: 'a', é: 'e', í: 'i', ó: 'o', ú: 'u' }[m[1].toLowerCase()];
        saida = saida.slice(0, -2) + plana + m[2];
      }
      return saida + 'es';
    }
    if (verbo) return saida;
    if (/[^aeiouAEIOU][yY]$/.test(saida)) return saida.slice(0, -1) + 'ies';
    if (/(?:[sxz]|ch|sh)$/i.test(saida)) return saida + 'es';
    return saida + 's';
  }

  function pelosModelos(s, prof) {
    var ind = indice;
    var listas = [];
    for (var n = 1; n <= 4 && n <= s.length; n++) {
      var gi = ind.baldeIni.get(s.slice(0, n));
      if (gi) listas.push(gi);
      var gf = ind.baldeFim.get(s.slice(-n));
      if (gf) listas.push(gf);
    }
    listas.push(ind.soltos);

    var melhor = null, melhorPeso = -1, pedacos = null;
    for (var l = 0; l < listas.length; l++) {
      var lista = listas[l];
      for (var i = 0; i < lista.length; i++) {
        var modelo = lista[i];
        if (modelo.peso <= melhorPeso) break;
        var m = padrao(modelo).exec(s);
        if (m) { melhor = modelo; melhorPeso = modelo.peso; pedacos = m; break; }
      }
    }
    if (!melhor || melhorPeso < 2) return null;

    var valor = ind.dic[melhor.chave];
    var partesValor = valor.split('{}');
    var saida = partesValor[0];
    for (var j = 0; j < melhor.lugares.length; j++) {
      var pedaco = pedacos[j + 1];
      if (melhor.lugares[j].suf && SUFIXO_PT.indexOf(pedaco) >= 0) saida = comPlural(saida, pedaco);
      else saida += trPedaco(pedaco, prof + 1);
      if (j + 1 < partesValor.length) saida += partesValor[j + 1];
    }
    return saida;
  }

  function porFrases(s) {
    var pedacos = [];
    var inicio = 0, m;
    FRASE.lastIndex = 0;
    while ((m = FRASE.exec(s)) !== null) {
      var fim = m.index + m[0].length;
      pedacos.push(s.slice(inicio, fim));
      inicio = fim;
      if (fim >= s.length) break;
    }
    if (inicio < s.length) pedacos.push(s.slice(inicio));
    var n = pedacos.length;
    if (n < 2 || n > MAX_FRASES) return null;

    var saida = '', algum = false, i = 0;
    while (i < n) {
      var achou = false;
      for (var j = (i === 0 ? n - 2 : n - 1); j >= i; j--) {
        var junto = pedacos.slice(i, j + 1).join('');
        var b = BORDAS.exec(junto);
        var corpo = b[1] + b[2];
        var r = trCentro(corpo, 1);
        if (r !== corpo) {
          saida += r + b[3];
          i = j + 1;
          achou = algum = true;
          break;
        }
      }
      if (!achou) { saida += pedacos[i]; i++; }
    }
    return algum ? saida : null;
  }

  function trCentro(s, prof) {
    if (SO_SIMBOLO.test(s)) return s;
    var dic = indice.dic;
    if (tem(dic, s)) return dic[s];
    var c = colapsar(s);
    if (indice.dicEsp.has(c)) return indice.dicEsp.get(c);
    if (c !== s) {
      var rc = trCentro(c, prof);
      if (rc !== c) return rc;
    }
    if (prof < PROFUNDIDADE_MODELOS) {
      var rm = pelosModelos(s, prof);
      if (rm !== null) return rm;
    }
    if (s.length >= 2 && s === s.toUpperCase() && s !== s.toLowerCase()) {
      var mai = maiusculas(indice);
      if (mai.has(s)) return mai.get(s);
    }
    var p = s.charAt(0), alta = p.toUpperCase(), baixa = p.toLowerCase();
    if (alta !== baixa) {
      var outra = (p === alta ? baixa : alta) + s.slice(1);
      if (tem(dic, outra)) {
        var v = dic[outra];
        var v0 = v.charAt(0);
        return (p === alta ? v0.toUpperCase() : v0.toLowerCase()) + v.slice(1);
      }
    }
    if (prof === 0) {
      var rf = porFrases(s);
      if (rf !== null) return rf;
    }
    return s;
  }

  function tr(s) {
    if (!ativo || typeof s !== 'string' || s === '') return s;
    if (cache.has(s)) return cache.get(s);
    var m = BORDAS.exec(s);
    var res = s;
    if (m[2] !== '') {
      var r = trCentro(m[2], 0);
      if (r !== m[2]) res = m[1] + r + m[3];
    }
    if (cache.size > LIMITE_CACHE) cache.clear();
    cache.set(s, res);
    return res;
  }

  function jaTraduzido(s) {
    if (ativo && typeof s === 'string' && s !== '') {
      cache.set(s, s);
      var aparado = s.trim();
      if (aparado !== s) cache.set(aparado, aparado);
    }
    return s;
  }

  // ---- the document ------------------------------------------------------------------------

  function ehFora(el) {
    if (FORA_TAGS[String(el.localName).toLowerCase()] === 1) return true;
    if (el.hasAttribute('data-sem-traducao')) return true;
    var ce = el.getAttribute('contenteditable');
    return ce !== null && (ce === '' || ce.toLowerCase() === 'true');
  }

  function excluido(el) {
    for (var e = el; e; e = e.parentElement) if (ehFora(e)) return true;
    return false;
  }

  function ehBotao(el) {
    if (String(el.localName).toLowerCase() !== 'input') return false;
    var tipo = (el.getAttribute('type') || '').toLowerCase();
    return tipo === 'button' || tipo === 'submit' || tipo === 'reset';
  }

  // `conferido`: the caller already knows the node's parent element is not excluded.
  function textoNo(n, conferido) {
    if (n.nodeType !== 3) return;
    var r = orig.get(n);
    if (r && n.data === r.trad) return;
    if (!conferido && (!n.parentElement || excluido(n.parentElement))) return;
    var antes = n.data;
    var res = tr(antes);
    if (res !== antes) {
      orig.set(n, { orig: antes, trad: res });
      n.data = res;
    } else if (r) {
      orig.delete(n);
    }
  }

  function atribNo(el, nome, conferido) {
    if (nome === 'value' && !ehBotao(el)) return;
    var v = el.getAttribute(nome);
    if (v === null || v === '') return;
    var r = orig.get(el);
    if (r && r[nome] && r[nome].trad === v) return;
    if (!conferido && excluido(el)) return;
    var res = tr(v);
    if (res !== v) {
      if (!r) { r = Object.create(null); orig.set(el, r); }
      r[nome] = { orig: v, trad: res };
      el.setAttribute(nome, res);
    }
  }

  function atributos(el) {
    for (var i = 0; i < ATRIBS.length; i++) if (el.hasAttribute(ATRIBS[i])) atribNo(el, ATRIBS[i], true);
  }

  var filtro = {
    acceptNode: function (n) {
      return n.nodeType === 1 && ehFora(n) ? 2 /* FILTER_REJECT */ : 1 /* FILTER_ACCEPT */;
    }
  };

  function arvore(raiz) {
    var tipo = raiz.nodeType;
    if (tipo === 3) { textoNo(raiz, false); return; }
    if (tipo !== 1 && tipo !== 9 && tipo !== 11) return;
    if (tipo === 1) {
      if (excluido(raiz)) return;
      atributos(raiz);
    }
    var andar = d.createTreeWalker(raiz, 1 | 4 /* SHOW_ELEMENT | SHOW_TEXT */, filtro);
    for (var n = andar.nextNode(); n; n = andar.nextNode()) {
      if (n.nodeType === 3) {
        if (n.parentElement) textoNo(n, true);
      } else {
        atributos(n);
      }
    }
  }

  function aoMudar(registros) {
    for (var i = 0; i < registros.length; i++) {
      var r = registros[i];
      if (r.type === 'characterData') textoNo(r.target, false);
      else if (r.type === 'attributes') atribNo(r.target, r.attributeName, false);
      else for (var j = 0; j < r.addedNodes.length; j++) arvore(r.addedNodes[j]);
    }
  }

  function restaurar() {
    var raiz = d.documentElement;
    if (!raiz) return;
    var andar = d.createTreeWalker(raiz, 1 | 4, null);
    for (var n = raiz; n; n = andar.nextNode()) {
      var r = orig.get(n);
      if (!r) continue;
      if (n.nodeType === 3) {
        if (n.data === r.trad) n.data = r.orig;
      } else {
        for (var nome in r) if (n.getAttribute(nome) === r[nome].trad) n.setAttribute(nome, r[nome].orig);
      }
      orig.delete(n);
    }
  }

  // ---- hooks -------------------------------------------------------------------------------

  function ganchoTexto(alvo, nome, receptor) {
    var f = alvo[nome];
    if (typeof f !== 'function') return;
    alvo[nome] = function (texto) {
      var args = Array.prototype.slice.call(arguments);
      if (typeof texto === 'string') args[0] = tr(texto);
      return f.apply(receptor || this, args);
    };
  }

  function ganchar() {
    var C = w.CanvasRenderingContext2D;
    if (C && C.prototype) {
      ['fillText', 'strokeText', 'measureText'].forEach(function (nome) { ganchoTexto(C.prototype, nome, null); });
    }
    ['alert', 'confirm', 'prompt'].forEach(function (nome) { ganchoTexto(w, nome, w); });
  }

  // ---- switching ---------------------------------------------------------------------------

  function avisar(codigo) {
    try { d.dispatchEvent(new w.CustomEvent('ov:idioma', { detail: codigo })); } catch (e) { /* no events here */ }
  }

  function raizLang(tag) {
    if (d.documentElement) d.documentElement.setAttribute('lang', tag);
  }

  function observar() {
    if (!observador) observador = new w.MutationObserver(aoMudar);
    observador.observe(d.documentElement, {
      childList: true, subtree: true, characterData: true, attributes: true, attributeFilter: ATRIBS
    });
  }

  function ligar() {
    var dic = dicionarioDe(atual);
    if (!dic) return;
    if (!indice) indice = indexar(dic);
    ativo = true;
    cache.clear();
    raizLang(LANG[atual]);
    if (!ganchado) { ganchado = true; ganchar(); }
    if (d.documentElement) {
      arvore(d.documentElement);
      observar();
    }
    avisar(atual);
  }

  function desligar() {
    ativo = false;
    if (observador) { observador.takeRecords(); observador.disconnect(); }
    raizLang(LANG.pt);
    restaurar();
    avisar('pt');
  }

  function enderecoDicionario(c) {
    var arquivo = 'idioma-' + c + '.js';
    var src = scriptProprio && scriptProprio.src;
    if (!src) return 'js/' + arquivo;
    if (/idioma\.js(?:[?#].*)?$/.test(src)) return src.replace(/idioma\.js(?:[?#].*)?$/, arquivo);
    return src.replace(/[^\/?#]*(?:[?#].*)?$/, arquivo);
  }

  function enderecoPronto(c) {
    return enderecoDicionario(c).replace(new RegExp('idioma-' + c + '\\.js(?:[?#].*)?$'), 'pronto-idioma.js');
  }

  function carregar(c) {
    var s = d.createElement('script');
    s.src = enderecoDicionario(c);
    s.onload = function () { if (atual === c && !ativo) ligar(); };
    (d.head || d.documentElement).appendChild(s);
  }

  function definir(c) {
    if (!valido(c)) c = 'pt';
    gravar(CHAVE, c);
    if (c === atual && (c === 'pt' || ativo)) return;
    if (ativo) desligar();
    atual = c;
    indice = null;
    if (c === 'pt') return;
    if (dicionarioDe(c)) ligar();
    else carregar(c);
  }

  // ---- settings selector of other pages ----------------------------------------------------

  function ligarSeletor() {
    var sel = d.getElementById('cfgIdioma');
    if (!sel || sel.hasAttribute('data-idioma-proprio')) return;
    var guardado = ler(CHAVE);
    sel.value = valido(guardado) ? guardado : atual;
    sel.addEventListener('change', function () {
      var c = valido(sel.value) ? sel.value : 'pt';
      gravar(CHAVE, c);
      try {
        w.fetch('/__idioma?l=' + c, { cache: 'no-store', credentials: 'same-origin' }).catch(function () {});
      } catch (e) { /* no fetch: the notice still tells the player */ }
      var aviso = AVISO_TROCA[c];
      var ov = w.OV;
      if (ov && typeof ov.AvisoTela === 'function') ov.AvisoTela(aviso);
      else if (typeof w.alert === 'function') w.alert(aviso);
    });
  }

  // ---- start -------------------------------------------------------------------------------

  function regraDaUrl() {
    var u;
    try { u = new w.URLSearchParams(w.location.search).get('idioma'); } catch (e) { u = null; }
    if (!valido(u)) return;
    var s = ler(CHAVE), l = ler(CHAVE_URL);
    if (!((s === 'es' || s === 'ru') && (u === 'pt' || u === 'en') && u === l)) gravar(CHAVE, u);
    gravar(CHAVE_URL, u);
  }

  var api = {
    linguas: LINGUAS.slice(),
    t: tr,
    jaTraduzido: jaTraduzido,
    definir: definir,
    _pronto: ligar
  };
  Object.defineProperty(api, 'atual', { enumerable: true, get: function () { return atual; } });
  Object.defineProperty(api, 'ativo', { enumerable: true, get: function () { return ativo; } });
  w.OVIdioma = api;

  regraDaUrl();
  var guardado = ler(CHAVE);
  atual = valido(guardado) ? guardado : 'pt';

  if (atual !== 'pt') {
    if (dicionarioDe(atual)) {
      ligar();
    } else if (d.readyState === 'loading') {
      var aspas = function (u) { return u.replace(/&/g, '&amp;').replace(/"/g, '&quot;'); };
      d.write('<script src="' + aspas(enderecoDicionario(atual)) + '"></script>' +
              '<script src="' + aspas(enderecoPronto(atual)) + '"></script>');
    } else {
      var escolhido = atual;
      atual = 'pt';
      definir(escolhido);
    }
  }

  if (d.readyState === 'loading') d.addEventListener('DOMContentLoaded', ligarSeletor);
  else ligarSeletor();
})();
