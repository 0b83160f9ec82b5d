// The launcher page's flow: at every start it learns which client version the game site
// publishes, shows the release notes, decides whether the launcher must update itself, has the
// native side bring the client folder up to date, and shows every phase until "Iniciar" can be
// pressed; then it starts the game with the player's settings. It also draws the page's living
// background and runs the settings dialog and the hint box.
//
// Texts are written in Portuguese; the translation engine (OVIdioma) translates them on display.
// Outside the launcher (a plain browser) the same script runs without native commands, as a
// preview, and with ?simular=... it plays the whole flow with local animations.
(function () {
  'use strict';

  // ---------------------------------------------------------------------------------------------
  // Surroundings

  var casca = window.__ORVALDA__;
  var noNativo = !!(casca && casca.core && typeof casca.core.invoke === 'function');
  var CFG = window.OV_LAUNCHER || {};
  var consulta = lerConsulta();
  var simular = noNativo ? '' : (consulta.simular || '');
  var simulando = simular !== '';
  var duraPedida = parseInt(consulta.dura, 10);
  var dura = isNaN(duraPedida) ? 12000 : Math.max(1000, duraPedida);

  var LINGUAS = ['pt', 'en', 'es', 'ru'];
  var ESTADOS = ['conferindo', 'atualizando', 'pronto', 'erro', 'launcher-velho'];
  var MAX_NOTAS = 4;
  var TEMPO_VERSAO = 6000;
  var TENTATIVAS_LAUNCHER = 2;
  var MIB = 1048576;
  var INSTALADOR_SUPOSTO = 15 * MIB;
  var PALAVRA_VERSAO = { pt: 'versão ', en: 'version ', es: 'versión ', ru: 'версия ' };

  function $(id) { return document.getElementById(id); }

  function lerConsulta() {
    var r = {};
    try {
      new URLSearchParams(location.search).forEach(function (v, k) { if (!(k in r)) r[k] = v; });
    } catch (e) { /* no query */ }
    return r;
  }

  // Every storage access is guarded: a failed read counts as absent, a failed write is skipped.
  function ler(k) {
    try { return window.localStorage.getItem(k); } catch (e) { return null; }
  }
  function gravar(k, v) {
    try { window.localStorage.setItem(k, v); } catch (e) { /* skipped */ }
  }
  function apagar(k) {
    try { window.localStorage.removeItem(k); } catch (e) { /* skipped */ }
  }
  function lerObjeto(k) {
    var t = ler(k);
    if (t == null) return {};
    try {
      var v = JSON.parse(t);
      return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
    } catch (e) { return {}; }
  }

  // Outside the launcher every command is refused at once; the flow avoids calling them there.
  function invocar(nome, args) {
    if (!noNativo) return Promise.reject(new Error('fora do launcher'));
    try {
      return Promise.resolve(casca.core.invoke(nome, args || {}));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function mensagemDe(e) {
    if (e === undefined || e === null || e === '') return 'erro sem mensagem';
    if (typeof e === 'string') return e;
    if (e.message) return String(e.message);
    var s = String(e);
    if (s !== '[object Object]') return s;
    try { return JSON.stringify(e); } catch (x) { return s; }
  }

  function texto(v) { return v === undefined || v === null ? '' : String(v); }

  function idiomaAtual() {
    var o = window.OVIdioma;
    var a = o && o.atual;
    return LINGUAS.indexOf(a) >= 0 ? a : 'pt';
  }
  function emIngles() {
    var o = window.OVIdioma;
    return !!(o && o.ativo && o.atual === 'en');
  }

  // ---------------------------------------------------------------------------------------------
  // Numbers, versions and addresses

  function agrupar(inteiro, sep) {
    var s = String(inteiro);
    var neg = s.charAt(0) === '-';
    if (neg) s = s.slice(1);
    var out = '';
    while (s.length > 3) {
      out = sep + s.slice(-3) + out;
      s = s.slice(0, -3);
    }
    return (neg ? '-' : '') + s + out;
  }
  function num(n) {
    var v = Math.round(Number(n) || 0);
    return agrupar(v, emIngles() ? ',' : '.');
  }
  function mb(bytes) {
    var b = Number(bytes);
    if (!(b > 0)) b = 0;
    var s = (b / MIB).toFixed(1);
    return emIngles() ? s : s.replace('.', ',');
  }
  function faixaMB(feitos, total) { return mb(feitos) + ' de ' + mb(total) + ' MB'; }
  function plural(n, um, varios) { return Number(n) === 1 ? um : varios; }

  function cmpVersao(a, b) {
    function partes(v) {
      var p = texto(v).split('.');
      var r = [];
      for (var i = 0; i < 3; i++) {
        var x = p[i];
        r.push(x !== undefined && /^\d+$/.test(x) ? parseInt(x, 10) : 0);
      }
      return r;
    }
    var pa = partes(a), pb = partes(b);
    for (var i = 0; i < 3; i++) {
      if (pa[i] !== pb[i]) return pa[i] > pb[i] ? 1 : -1;
    }
    return 0;
  }

  function normalizarServidor(v) {
    var s = texto(v).trim();
    if (!s) return '';
    if (!/^[A-Za-z]+:\/\//.test(s)) s = 'http://' + s;
    if (s.charAt(s.length - 1) !== '/') s += '/';
    if (/servidor\/api\/$/.test(s)) s = s.slice(0, -'servidor/api/'.length);
    return s;
  }
  function servidorPadrao() {
    var s = normalizarServidor(CFG.servidor);
    if (s) return s;
    if (location.protocol === 'file:') return 'http://localhost:8123/';
    return location.origin + '/';
  }
  function servidorAtual() { return servidorPadrao(); }
  function apiBase() { return servidorAtual() + 'servidor/api/'; }
  function hostDe(url) {
    try { return new URL(url).host || texto(url); } catch (e) { return texto(url); }
  }

  // ---------------------------------------------------------------------------------------------
  // Page state and elements

  var versoes = { launcher: '', cliente: '', servidor: '' };
  var notas = [];
  var estadoAtual = 'conferindo';
  var conferindo = false;
  var ultimoPronto = false;
  var falhaLauncher = '';
  var caminhoCliente = '';
  var indo = false;

  var corpo = document.body;
  var el = {};
  ['estado', 'barraTxt', 'barra', 'barraFill', 'barraPct', 'arquivo', 'mb', 'erroDetalhe', 'tentar',
    'baixarLink', 'iniciar', 'notas', 'notasVersao', 'versoes', 'pasta', 'siteOficial', 'engrenagem',
    'ajustesVeu', 'ajustes', 'fecharAjustes', 'placard', 'cena', 'trailer', 'ceu',
    'cfgIdioma', 'graf', 'fps', 'letra', 'medidor', 'elmo', 'res', 'ivida', 'ifulgor',
    'ividaNum', 'ifulgorNum', 'somOn', 'vol', 'volNum'].forEach(function (id) { el[id] = $(id); });

  function escrever(alvo, t) { if (alvo) alvo.textContent = t; }

  function mostrar(nome) {
    if (ESTADOS.indexOf(nome) < 0) return;
    estadoAtual = nome;
    ESTADOS.forEach(function (e) { corpo.classList.remove('est-' + e); });
    corpo.classList.add('est-' + nome);
    if (el.iniciar) el.iniciar.disabled = nome !== 'pronto' || indo;
  }

  // The bar: fraction clamped to 0..1; the label shows the whole percentage unless told not to.
  function setBarra(fracao, comRotulo) {
    var f = Number(fracao);
    if (!(f > 0)) f = 0;
    if (f > 1) f = 1;
    if (el.barraFill) el.barraFill.style.width = (f * 100).toFixed(1) + '%';
    if (el.barra) el.barra.setAttribute('aria-valuenow', String(Math.round(f * 100)));
    escrever(el.barraPct, comRotulo ? Math.round(f * 100) + '%' : '');
  }
  function setArquivo(caminho) {
    if (!el.arquivo) return;
    el.arquivo.textContent = '';
    if (caminho) {
      var s = document.createElement('span');
      s.textContent = caminho;
      el.arquivo.appendChild(s);
    }
  }

  // ---------------------------------------------------------------------------------------------
  // Progress values

  // One screen of the progress strip; a null text or path leaves that element as it is.
  function pintar(nome, estado, barraTxt, fracao, comRotulo, arquivo, mbTxt) {
    mostrar(nome);
    escrever(el.estado, estado);
    if (barraTxt !== null) escrever(el.barraTxt, barraTxt);
    setBarra(fracao, comRotulo);
    if (arquivo !== null) setArquivo(arquivo);
    escrever(el.mb, mbTxt);
  }

  function aplicar(ev) {
    if (!ev || typeof ev !== 'object' || ev.fase === undefined || ev.fase === null) return;
    ultimoPronto = false;
    var feitos = Number(ev.feitos) || 0;
    var total = Number(ev.total) || 0;
    var bytesFeitos = Number(ev.bytesFeitos) || 0;
    var bytesTotal = Number(ev.bytesTotal) || 0;
    switch (ev.fase) {
      case 'manifesto':
        pintar('conferindo', 'Lendo o manifesto', '', 0, false, '', '');
        break;
      case 'conferindo':
        pintar('conferindo', 'Conferindo o que já tem',
          total ? num(feitos) + ' de ' + num(total) + ' ' + plural(total, 'arquivo', 'arquivos') : '',
          total ? feitos / total : 0, false, ev.arquivo ? texto(ev.arquivo) : null, '');
        break;
      case 'baixando':
        pintar('atualizando',
          ['Atualizando', num(feitos), 'de', num(total), plural(total, 'arquivo', 'arquivos')].join(' '),
          bytesTotal ? faixaMB(bytesFeitos, bytesTotal) : '',
          bytesTotal ? bytesFeitos / bytesTotal : total ? feitos / total : 0, true,
          texto(ev.arquivo), total ? num(total - feitos) + ' por baixar' : '');
        break;
      case 'launcher':
        if (ev.instalando === true) {
          pintar('atualizando', 'Instalando o launcher novo', 'ele fecha e abre de novo sozinho', 1, true, '', '');
        } else {
          pintar('atualizando', 'Atualizando o launcher' + (ev.versao ? ' para ' + ev.versao : ''),
            bytesTotal ? faixaMB(bytesFeitos, bytesTotal) : bytesFeitos ? mb(bytesFeitos) + ' MB' : '',
            bytesTotal ? bytesFeitos / bytesTotal : Math.min(0.95, bytesFeitos / INSTALADOR_SUPOSTO), true,
            'Orvalda-setup.exe', '');
        }
        break;
      case 'limpando':
        var removidos = Number(ev.removidos) || 0;
        pintar('atualizando', ['Limpando', num(removidos),
          plural(removidos, 'arquivo antigo', 'arquivos antigos')].join(' '), null, 1, true, '', '');
        break;
      case 'pronto':
        var baixados = Number(ev.baixados) || 0;
        pintar('pronto', 'Tudo em dia', baixados
          ? num(baixados) + ' ' + plural(baixados, 'arquivo novo', 'arquivos novos') + ', ' + mb(ev.bytesBaixados) + ' MB'
          : 'nada para baixar', 1, true, '', '');
        ultimoPronto = true;
        if (ev.versao) versoes.cliente = texto(ev.versao);
        pintarRodape();
        break;
      case 'erro':
        falhar('Não deu para atualizar', ev.mensagem ? texto(ev.mensagem) : 'erro sem mensagem');
        break;
      default:
        break;
    }
  }

  // ---------------------------------------------------------------------------------------------
  // Failure screens and the browser

  function falhar(titulo, detalhe) {
    pintar('erro', titulo, '', 0, false, '', '');
    escrever(el.erroDetalhe, detalhe);
    if (!notas.length) {
      caixaVazia('As notas da versão chegam quando o servidor responder.');
      lerCliente().then(function (resumo) {
        if (!notas.length && resumo) mostrarNotas(resumo);
      });
    }
  }

  function launcherVelho(minimo, link) {
    pintar('launcher-velho', 'Launcher desatualizado', '', 0, false, '', '');
    escrever(el.erroDetalhe, 'Este launcher é o ' + (versoes.launcher || '?') +
      ' e o servidor pede pelo menos o ' + texto(minimo) +
      '. Baixe o novo, instale por cima e abra de novo.' +
      (falhaLauncher ? ' A atualização sozinha não deu certo: ' + falhaLauncher + '.' : ''));
    if (el.baixarLink) {
      el.baixarLink.setAttribute('href', link ? texto(link) : '#');
      el.baixarLink.textContent = link ? 'Baixar o launcher novo' : 'Peça o instalador novo ao Olmar';
    }
  }

  function abrirFora(url) {
    if (!noNativo) {
      try { window.open(url, '_blank', 'noopener'); } catch (e) { /* nothing to open with */ }
      return Promise.resolve();
    }
    return invocar('abrir_no_navegador', { url: url }).then(null, function () {
      escrever(el.erroDetalhe, 'Não consegui abrir o navegador. Copie este endereço e cole nele: ' + url);
    });
  }

  // ---------------------------------------------------------------------------------------------
  // Release notes

  function cabecalho(versao) { return PALAVRA_VERSAO[idiomaAtual()] + texto(versao); }

  function caixaVazia(t) {
    if (!el.notas) return;
    el.notas.textContent = '';
    var p = document.createElement('p');
    p.className = 'vazio';
    p.textContent = t;
    el.notas.appendChild(p);
  }

  function pintarNotas() {
    if (!el.notas) return;
    el.notas.textContent = '';
    notas.forEach(function (bloco) {
      var linhas = bloco.texto.split(/\r\n|\r|\n/).filter(function (l) { return l.trim() !== ''; });
      linhas.forEach(function (linha, i) {
        var p = document.createElement('p');
        if (i === 0) {
          var cab = document.createElement('span');
          cab.className = 'cabNota';
          cab.textContent = bloco.quem;
          p.appendChild(cab);
        }
        p.appendChild(document.createTextNode(linha));
        el.notas.appendChild(p);
      });
    });
  }

  function anotar(quem, t) {
    var limpo = texto(t).trim();
    if (!limpo) return;
    for (var i = 0; i < notas.length; i++) if (notas[i].texto === limpo) return;
    notas.push({ quem: texto(quem), texto: limpo });
    pintarNotas();
  }

  function mostrarNotas(resumo) {
    var lista = resumo && Array.isArray(resumo.notas) ? resumo.notas : [];
    if (!lista.length) return notas.length > 0;
    var l = idiomaAtual();
    var usados = {};
    lista.slice(0, MAX_NOTAS).forEach(function (e) {
      if (!e || typeof e !== 'object') return;
      var t = '';
      if (l !== 'pt') t = texto(e[l]).trim() || texto(e.en).trim();
      if (!t) t = texto(e.nota).trim();
      var cab = cabecalho(e.versao || resumo.versao);
      if (!t || usados[cab]) return;
      usados[cab] = true;
      for (var i = notas.length - 1; i >= 0; i--) if (notas[i].quem === cab) notas.splice(i, 1);
      anotar(cab, t);
    });
    pintarNotas();
    return notas.length > 0;
  }

  function resumoDoManifesto(m, versao) {
    if (!m || typeof m !== 'object') return null;
    var lista = Array.isArray(m.notas) ? m.notas.slice() : [];
    var v = m.versao || versao;
    var nota = typeof m.nota === 'string' ? m.nota.trim() : '';
    if (nota && !lista.some(function (e) { return e && e.nota === nota; })) {
      lista.unshift({ versao: v, data: '', nota: nota });
    }
    return { versao: v, notas: lista };
  }

  function buscarComPrazo(url) {
    var ctl = new AbortController();
    var estourou = false;
    var relogio = setTimeout(function () { estourou = true; ctl.abort(); }, TEMPO_VERSAO);
    return fetch(url, { cache: 'no-store', signal: ctl.signal }).then(function (r) {
      clearTimeout(relogio);
      return r.json();
    }).then(null, function (e) {
      clearTimeout(relogio);
      throw estourou ? 'demorou demais para responder' : e;
    });
  }

  function lerNotasDoServidor(manifesto, numero) {
    if (!manifesto) return Promise.resolve();
    var pedido = noNativo
      ? invocar('notas_servidor', { manifestoUrl: manifesto })
      : buscarComPrazo(manifesto).then(function (m) { return resumoDoManifesto(m, numero); });
    return pedido.then(function (resumo) {
      if (!mostrarNotas(resumo)) caixaVazia('Nada anotado nesta versão.');
    }, function (e) {
      if (!notas.length) caixaVazia('Não consegui ler as notas desta versão. ' + mensagemDe(e));
    });
  }

  // ---------------------------------------------------------------------------------------------
  // Footer and the installed client

  function pintarRodape() {
    escrever(el.versoes, 'launcher ' + (versoes.launcher || '?') + (noNativo ? '' : ' (prévia)') +
      ' · cliente ' + (versoes.cliente || '?') + ' · servidor ' + (versoes.servidor || '?'));
  }
  function pintarPasta() {
    if (!el.pasta) return;
    var t = noNativo ? caminhoCliente
      : simulando ? 'C:\\Users\\voce\\AppData\\Roaming\\com.orvalda.jogo\\cliente'
      : 'prévia no navegador, sem pasta local';
    el.pasta.textContent = '';
    if (t) {
      var s = document.createElement('span');
      s.textContent = t;
      el.pasta.appendChild(s);
    }
  }
  function lerPasta() {
    if (!noNativo) { pintarPasta(); return; }
    invocar('pasta_cliente', {}).then(function (p) {
      caminhoCliente = texto(p);
      pintarPasta();
    }, function () {
      caminhoCliente = '';
      pintarPasta();
    });
  }
  function lerCliente() {
    if (!noNativo) return Promise.resolve(undefined);
    return invocar('versao_cliente', {}).then(function (r) {
      if (r && r.instalado === true && r.versao) {
        versoes.cliente = texto(r.versao);
        pintarRodape();
      }
      return r;
    }, function () { return undefined; });
  }

  // ---------------------------------------------------------------------------------------------
  // The event of the long-running commands

  var assinatura = null;
  function assinar() {
    if (assinatura) return assinatura;
    if (!noNativo || !casca.event || typeof casca.event.listen !== 'function') return Promise.resolve();
    assinatura = Promise.resolve()
      .then(function () {
        return casca.event.listen('atualizacao', function (e) { aplicar(e && e.payload); });
      })
      .then(null, function () { assinatura = null; });
    return assinatura;
  }

  // ---------------------------------------------------------------------------------------------
  // Version check, self-update and the client update

  function versaoDoLauncher() {
    if (versoes.launcher) return Promise.resolve();
    if (!noNativo) {
      versoes.launcher = texto(CFG.versaoPrevia) || '0.0.0';
      return Promise.resolve();
    }
    return invocar('versao_launcher', {}).then(function (v) {
      versoes.launcher = texto(v) || texto(CFG.versaoPrevia) || '?';
    }, function () {
      versoes.launcher = texto(CFG.versaoPrevia) || '?';
    });
  }

  function okVerdadeiro(v) {
    return v !== undefined && v !== false && v !== 0 && v !== null && v !== '';
  }

  function pedirVersao() {
    var pedido = simulando ? simularServico() : buscarComPrazo(apiBase() + 'versao.php');
    return pedido.then(function (j) {
      if (!j || typeof j !== 'object' || Array.isArray(j) || !okVerdadeiro(j.ok) || !texto(j.numero)) {
        throw 'resposta inválida';
      }
      return j;
    });
  }

  function conferir() {
    if (conferindo) return Promise.resolve();
    conferindo = true;
    falhaLauncher = '';
    pintar('conferindo', 'Conferindo versão', hostDe(servidorAtual()), 0, false, '', '');
    escrever(el.erroDetalhe, '');
    return versaoDoLauncher()
      .then(function () {
        pintarRodape();
        return pedirVersao().then(aceitarVersao, function (e) {
          falhar('Servidor fora do ar', 'Não consegui falar com ' + hostDe(servidorAtual()) + ' (' +
            mensagemDe(e) + '). Confira a sua internet e tente de novo. Se ela está boa, o servidor deve estar fora do ar agora.');
        });
      })
      .then(null, function () { /* every failure is already on screen */ })
      .then(function () { conferindo = false; });
  }

  function aceitarVersao(j) {
    var numero = texto(j.numero);
    versoes.servidor = numero;
    escrever(el.notasVersao, numero);
    pintarRodape();
    anotar(cabecalho(numero), j.nota);
    // The check runs until the notes have settled too, not only the update.
    var pedidoNotas = simulando ? Promise.resolve() : lerNotasDoServidor(j.manifesto, numero);
    var alvo = launcherNovo(j);
    var resto = Promise.resolve(alvo ? atualizarLauncher(alvo, j) : seguir(j));
    return Promise.all([pedidoNotas, resto.then(null, function () { /* already on screen */ })]);
  }

  function tentativas() {
    var s = texto(ler('ov_launcher_tentou'));
    var i = s.indexOf('|');
    var n = i < 0 ? 0 : Number(s.slice(i + 1));
    return { versao: i < 0 ? s : s.slice(0, i), n: isFinite(n) && n > 0 ? Math.floor(n) : 0 };
  }

  function launcherNovo(j) {
    if (!j.baixar || (!noNativo && !simulando)) return '';
    var atual = versoes.launcher;
    var alvo = '';
    if (j.launcher_atual && cmpVersao(j.launcher_atual, atual) > 0) alvo = texto(j.launcher_atual);
    else if (j.launcher_minimo && cmpVersao(atual, j.launcher_minimo) < 0) alvo = texto(j.launcher_minimo);
    if (!alvo || simulando) return alvo;
    var t = tentativas();
    return t.versao === alvo && t.n >= TENTATIVAS_LAUNCHER ? '' : alvo;
  }

  function atualizarLauncher(alvo, j) {
    if (!simulando) {
      var t = tentativas();
      gravar('ov_launcher_tentou', alvo + '|' + (t.versao === alvo ? t.n + 1 : 1));
    }
    aplicar({ fase: 'launcher', versao: alvo });
    var baixar = simulando ? simularInstalador()
      : assinar().then(function () { return invocar('atualizar_launcher', { url: j.baixar }); });
    return baixar.then(function () {
      aplicar({ fase: 'launcher', versao: alvo, instalando: true });
    }, function (e) {
      falhaLauncher = mensagemDe(e);
      anotar('launcher', 'a atualização sozinha falhou: ' + falhaLauncher);
      return seguir(j);
    });
  }

  function seguir(j) {
    if (j.launcher_minimo && cmpVersao(versoes.launcher, j.launcher_minimo) < 0) {
      launcherVelho(j.launcher_minimo, j.baixar);
      return Promise.resolve();
    }
    if (simulando) return simularAtualizacao(j);
    var numero = texto(j.numero);
    if (!noNativo) {
      versoes.cliente = numero;
      aplicar({ fase: 'pronto', versao: numero, baixados: 0, bytesBaixados: 0 });
      return Promise.resolve();
    }
    aplicar({ fase: 'manifesto' });
    var args = {};
    if (j.manifesto !== undefined) args.manifestoUrl = j.manifesto;
    if (j.base !== undefined) args.baseUrl = j.base;
    return assinar()
      .then(function () { return invocar('atualizar', args); })
      .then(function (r) {
        r = r && typeof r === 'object' ? r : {};
        if (!ultimoPronto) {
          aplicar({ fase: 'pronto', versao: r.versao || numero, baixados: r.baixados || 0,
            bytesBaixados: r.bytesBaixados || 0 });
        }
        return lerCliente();
      }, function (e) {
        aplicar({ fase: 'erro', mensagem: mensagemDe(e) });
      });
  }

  // ---------------------------------------------------------------------------------------------
  // Simulator (browser preview only): the version service and the commands played locally

  var RAIZ_EXEMPLO = 'https://jogo.orvalda.example/';
  var NOTA_AMOSTRA = 'O céu da Orvalda escureceu mais um pouco: as brasas do vale agora mostram o caminho até o Farol.';
  var NOTAS_AMOSTRA = [
    { versao: '0.3.0', data: '', nota: 'Novo bioma: o Vale das Cinzas, com três criaturas novas e um chefe que só aparece à noite.\nO Instinto agora bebe a poção certa também em grupo.' },
    { versao: '0.2.9', data: '', nota: 'A Estrela Cadente dá o dobro de fragmentos durante o fim de semana.' }
  ];
  var CAMINHOS_AMOSTRA = [
    'prototipo/index.html', 'prototipo/js/jogo.js', 'prototipo/js/mundo/vale-das-cinzas.js',
    'prototipo/img/criaturas/lobo-de-brasa.webp', 'prototipo/img/mapa/farol.webp',
    'prototipo/som/trilha/vale.ogg', 'prototipo/som/efeitos/golpe-pesado.ogg',
    'prototipo/dados/itens.json', 'entrar/index.html', 'entrar/estilo.css'
  ];

  function esperar(ms) { return new Promise(function (ok) { setTimeout(ok, ms); }); }

  // Calls passo(q) with q from 0 to 1 over ms milliseconds; passo may throw to stop.
  function animar(ms, passo) {
    return new Promise(function (ok, falha) {
      var inicio = Date.now();
      (function quadro() {
        var q = Math.min(1, (Date.now() - inicio) / ms);
        try { passo(q); } catch (e) { falha(e); return; }
        if (q >= 1) ok(); else setTimeout(quadro, 50);
      })();
    });
  }

  function simularServico() {
    return esperar(500).then(function () {
      if (simular === 'fora') throw new TypeError('Failed to fetch');
      return {
        ok: true,
        numero: '0.3.0',
        nota: NOTA_AMOSTRA,
        baixar: RAIZ_EXEMPLO + 'cliente/Orvalda-setup.exe',
        manifesto: RAIZ_EXEMPLO + 'cliente/manifesto.json',
        base: RAIZ_EXEMPLO,
        launcher_minimo: simular === 'velho' ? '9.9.0' : '0.3.0',
        launcher_atual: simular === 'auto' ? '9.9.1' : '0.3.0'
      };
    });
  }

  function simularInstalador() {
    var total = 14.6 * MIB;
    return animar(dura, function (q) {
      aplicar({ fase: 'launcher', bytesFeitos: Math.round(total * q), bytesTotal: Math.round(total) });
    });
  }

  function simularAtualizacao(j) {
    var numero = texto(j.numero);
    mostrarNotas({ versao: numero, notas: NOTAS_AMOSTRA });
    if (simular === 'pronto') {
      aplicar({ fase: 'pronto', versao: numero, baixados: 0, bytesBaixados: 0 });
      return Promise.resolve();
    }
    var arquivos = 512, bytes = Math.round(231.8 * MIB);
    aplicar({ fase: 'manifesto' });
    return esperar(400)
      .then(function () {
        return animar(dura * 0.18, function (q) {
          var feitos = Math.round(arquivos * q);
          aplicar({ fase: 'conferindo', feitos: feitos, total: arquivos,
            arquivo: CAMINHOS_AMOSTRA[feitos % CAMINHOS_AMOSTRA.length] });
        });
      })
      .then(function () {
        return animar(dura * 0.74, function (q) {
          if (simular === 'erro' && q >= 0.42) {
            throw 'não consegui baixar prototipo/img/mapa/farol.webp (3 tentativas)';
          }
          var feitos = Math.round(arquivos * q);
          aplicar({ fase: 'baixando', feitos: feitos, total: arquivos, bytesFeitos: Math.round(bytes * q),
            bytesTotal: bytes, arquivo: CAMINHOS_AMOSTRA[Math.floor(q * 40) % CAMINHOS_AMOSTRA.length] });
        });
      })
      .then(function () {
        return animar(dura * 0.08, function () { aplicar({ fase: 'limpando', removidos: 3 }); });
      })
      .then(function () {
        aplicar({ fase: 'pronto', versao: numero, baixados: arquivos, bytesBaixados: bytes });
      }, function (e) {
        aplicar({ fase: 'erro', mensagem: mensagemDe(e) });
      });
  }

  // ---------------------------------------------------------------------------------------------
  // Settings

  var GRAF = { graf: 'ultra', fps: '60', letra: 'normal' };
  var INST = { ivida: 62, ifulgor: 30 };
  var FAIXA_URL = { musica: 'mus', ambiente: 'amb', efeitos: 'efe', voz: 'voz' };
  var VAI = ['graf', 'fps', 'letra', 'medidor', 'elmo', 'ivida', 'ifulgor', 'mus', 'amb', 'efe', 'voz'];
  var PEND_CHAVE = 'ov_launcher_graficos_pendentes';
  var CHAVE_GRAFICOS = 'ov_launcher_graficos';
  var graficos = {};
  var pendentes = {};
  var faixas = Array.prototype.slice.call(document.querySelectorAll('input.faixaSom'));

  function temOpcao(lista, v) {
    if (!lista) return false;
    for (var i = 0; i < lista.options.length; i++) if (lista.options[i].value === v) return true;
    return false;
  }
  function casar(lista, chave) {
    if (!lista) return;
    var v = graficos[chave] === undefined || graficos[chave] === null ? GRAF[chave] : String(graficos[chave]);
    lista.value = temOpcao(lista, v) ? v : GRAF[chave];
  }
  function numero(v, padrao, limite) {
    var n = v === undefined || v === null ? NaN : parseInt(String(v), 10);
    return isNaN(n) || n < 0 || n > limite ? padrao : n;
  }
  function pintarInstinto(id) {
    var v = Number(el[id].value);
    escrever(el[id + 'Num'], v === 0 ? 'nunca' : v + '%');
  }
  function numeroDaFaixa(input) {
    return $('faixaNum_' + input.getAttribute('data-faixa'));
  }
  function gravarSom() {
    gravar('ov_launcher_som', JSON.stringify({ ligado: !!el.somOn.checked, volume: Number(el.vol.value) }));
  }
  function marcar(k, v) {
    graficos[k] = v;
    pendentes[k] = 1;
    gravar(CHAVE_GRAFICOS, JSON.stringify(graficos));
    gravar(PEND_CHAVE, JSON.stringify(pendentes));
  }
  function limparPendentes() {
    pendentes = {};
    apagar(PEND_CHAVE);
  }

  function restaurarAjustes() {
    var res = ler('ov_launcher_resolucao');
    if (res === null) res = '1280x800';
    if (temOpcao(el.res, res)) el.res.value = res; else el.res.selectedIndex = 0;

    var som = lerObjeto('ov_launcher_som');
    el.somOn.checked = som.ligado !== false;
    el.vol.value = typeof som.volume === 'number' && isFinite(som.volume) ? String(som.volume) : '100';
    escrever(el.volNum, el.vol.value);
    el.vol.disabled = !el.somOn.checked;

    graficos = lerObjeto(CHAVE_GRAFICOS);
    pendentes = lerObjeto(PEND_CHAVE);
    casar(el.graf, 'graf');
    casar(el.fps, 'fps');
    casar(el.letra, 'letra');
    el.medidor.checked = graficos.medidor === '1';
    el.elmo.checked = graficos.elmo === '1';
    ['ivida', 'ifulgor'].forEach(function (id) {
      el[id].value = String(numero(graficos[id], INST[id], 95));
      pintarInstinto(id);
    });
    faixas.forEach(function (input) {
      input.value = String(numero(graficos[FAIXA_URL[input.getAttribute('data-faixa')]], 100, 100));
      escrever(numeroDaFaixa(input), input.value);
    });

    // The language file of the data folder wins over the page's own storage: the language may
    // have been changed from inside the game, whose route writes the same file.
    el.cfgIdioma.value = idiomaAtual();
    if (noNativo) {
      invocar('idioma_ler', {}).then(function (c) {
        if (LINGUAS.indexOf(c) < 0) return;
        el.cfgIdioma.value = c;
        var o = window.OVIdioma;
        if (c !== idiomaAtual() && o && typeof o.definir === 'function') o.definir(c);
      }, function () { /* the page keeps its stored language */ });
    }
  }

  function ligarAjustes() {
    el.res.addEventListener('change', function () { gravar('ov_launcher_resolucao', el.res.value); });
    el.somOn.addEventListener('change', function () {
      el.vol.disabled = !el.somOn.checked;
      gravarSom();
    });
    el.vol.addEventListener('input', function () {
      escrever(el.volNum, el.vol.value);
      gravarSom();
    });
    ['graf', 'fps', 'letra'].forEach(function (id) {
      el[id].addEventListener('change', function () { marcar(id, el[id].value); });
    });
    ['medidor', 'elmo'].forEach(function (id) {
      el[id].addEventListener('change', function () { marcar(id, el[id].checked ? '1' : '0'); });
    });
    ['ivida', 'ifulgor'].forEach(function (id) {
      el[id].addEventListener('input', function () {
        pintarInstinto(id);
        marcar(id, el[id].value);
      });
    });
    faixas.forEach(function (input) {
      input.addEventListener('input', function () {
        escrever(numeroDaFaixa(input), input.value);
        marcar(FAIXA_URL[input.getAttribute('data-faixa')], input.value);
      });
    });
    el.cfgIdioma.addEventListener('change', function () {
      var l = LINGUAS.indexOf(el.cfgIdioma.value) >= 0 ? el.cfgIdioma.value : 'pt';
      gravar('ov_idioma', l);
      if (!noNativo) { location.reload(); return; }
      el.cfgIdioma.disabled = true;
      invocar('idioma_gravar', { idioma: l })
        .then(function () { return invocar('reiniciar_launcher', {}); })
        .then(null, function () { location.reload(); });
    });

    el.engrenagem.addEventListener('click', function () {
      if (el.ajustesVeu.hidden) abrirAjustes(); else fecharAjustes();
    });
    el.fecharAjustes.addEventListener('click', fecharAjustes);
    el.ajustesVeu.addEventListener('click', function (e) { if (e.target === el.ajustesVeu) fecharAjustes(); });
    document.addEventListener('keydown', function (e) {
      if ((e.key === 'Escape' || e.key === 'Esc') && !el.ajustesVeu.hidden) fecharAjustes();
    });

    var site = texto(CFG.siteOficial);
    if (site) el.siteOficial.setAttribute('data-dica', 'Abre ' + hostDe(site) + ' no navegador');
    el.siteOficial.addEventListener('click', function () { if (site) abrirFora(site); });
  }

  function abrirAjustes() {
    el.ajustesVeu.hidden = false;
    corpo.classList.add('ajustesAbertos');
    el.fecharAjustes.focus();
  }
  function fecharAjustes() {
    el.ajustesVeu.hidden = true;
    corpo.classList.remove('ajustesAbertos');
  }

  // ---------------------------------------------------------------------------------------------
  // Starting the game

  function queryDoCliente() {
    var q = '?api=' + encodeURIComponent(apiBase()) +
      '&som=' + (el.somOn.checked ? '1' : '0') +
      '&vol=' + String(Math.round(Number(el.vol.value) || 0)) +
      '&res=' + encodeURIComponent(el.res.value) +
      '&idioma=' + idiomaAtual();
    return q + queryDeGraficos();
  }
  function queryDeGraficos() {
    var q = '';
    VAI.forEach(function (k) {
      if (pendentes[k] && graficos[k] !== undefined && graficos[k] !== null) {
        q += '&' + k + '=' + encodeURIComponent(String(graficos[k]));
      }
    });
    return q;
  }

  // Each window operation is awaited before the next; a refused one is no change.
  function aplicarResolucao() {
    if (!noNativo) return Promise.resolve();
    var janela = null;
    try {
      janela = casca.window && typeof casca.window.getCurrentWindow === 'function'
        ? casca.window.getCurrentWindow() : null;
    } catch (e) { janela = null; }
    if (!janela) return Promise.resolve();
    function op(nome) {
      var args = Array.prototype.slice.call(arguments, 1);
      return function () {
        return Promise.resolve()
          .then(function () { return janela[nome].apply(janela, args); })
          .then(null, function () { /* swallowed: the game opens at the current size */ });
      };
    }
    var v = el.res.value;
    if (v === 'cheia') return op('setFullscreen', true)();
    var partes = v.split('x');
    return op('setFullscreen', false)()
      .then(op('setSize', Number(partes[0]), Number(partes[1])))
      .then(op('center'));
  }

  function partir() {
    if (indo) return Promise.resolve();
    indo = true;
    el.iniciar.disabled = true;
    gravarSom();
    gravar('ov_launcher_resolucao', el.res.value);
    var sessao = window.OVSessaoNativa;
    var espera = sessao && sessao.pronta ? Promise.resolve(sessao.pronta).then(null, function () {}) : Promise.resolve();
    return espera
      .then(function () {
        if (!noNativo) return '../entrar/index.html' + queryDoCliente();
        return invocar('servir_cliente', {}).then(function (base) {
          base = texto(base);
          if (base.charAt(base.length - 1) !== '/') base += '/';
          return invocar('chave_cliente', {}).then(function (chave) {
            return base + 'entrar/index.html' + queryDoCliente() + '&ov_chave=' + encodeURIComponent(texto(chave));
          });
        });
      })
      .then(function (destino) {
        limparPendentes();
        return aplicarResolucao().then(function () { location.assign(destino); });
      }, function (e) {
        indo = false;
        falhar('Não deu para abrir o jogo', 'O servidor local não subiu: ' + mensagemDe(e));
      });
  }

  // ---------------------------------------------------------------------------------------------
  // Hint box

  function ligarDicas() {
    var placard = el.placard;
    if (!placard) return;
    function mostrarDica(alvo) {
      var t = alvo.getAttribute('data-dica');
      if (!t) return;
      placard.textContent = t;
      placard.classList.add('visivel');
      var r = alvo.getBoundingClientRect();
      var w = placard.offsetWidth;
      var largura = document.documentElement.clientWidth || window.innerWidth;
      var x = Math.round(r.left + r.width / 2 - w / 2);
      x = Math.max(8, Math.min(x, Math.round(largura - 8 - w)));
      placard.style.left = x + 'px';
      placard.style.top = Math.round(r.bottom + 6) + 'px';
    }
    function esconder() { placard.classList.remove('visivel'); }
    Array.prototype.forEach.call(document.querySelectorAll('[data-dica]'), function (alvo) {
      alvo.addEventListener('mouseenter', function () { mostrarDica(alvo); });
      alvo.addEventListener('mouseleave', esconder);
      alvo.addEventListener('focusin', function () { mostrarDica(alvo); });
      alvo.addEventListener('focusout', esconder);
    });
  }

  // ---------------------------------------------------------------------------------------------
  // Living scene: video over the art, and the sky canvas with stars, embers and shooting stars

  var MAX_BRASAS = 38;

  function iniciarCena() {
    var calmo = false;
    try { calmo = window.matchMedia('(prefers-reduced-motion: reduce)').matches; } catch (e) { calmo = false; }
    iniciarVideo(calmo);
    iniciarCeu(calmo);
  }

  function iniciarVideo(calmo) {
    var video = el.trailer, cena = el.cena;
    if (!video || !cena) return;
    var podeTocar = false;
    try { podeTocar = !!video.canPlayType && video.canPlayType('video/webm; codecs="vp9"') !== ''; } catch (e) { podeTocar = false; }
    if (calmo || !podeTocar) {
      Array.prototype.forEach.call(video.querySelectorAll('source'), function (s) { s.remove(); });
      video.removeAttribute('src');
      try { video.load(); } catch (e) { /* nothing to reload */ }
      return;
    }
    function apagarVideo() { cena.classList.remove('vivo'); }
    video.addEventListener('playing', function () { cena.classList.add('vivo'); });
    video.addEventListener('error', apagarVideo);
    Array.prototype.forEach.call(video.querySelectorAll('source'), function (s) {
      s.addEventListener('error', apagarVideo);
    });
    try {
      video.muted = true;
      var p = video.play();
      if (p && typeof p.then === 'function') p.then(null, function () { /* refused: the art stays */ });
    } catch (e) { /* refused: the art stays */ }
  }

  function acaso(a, b) { return a + Math.random() * (b - a); }

  function iniciarCeu(calmo) {
    var ceu = el.ceu;
    var ctx = ceu && ceu.getContext ? ceu.getContext('2d') : null;
    if (!ctx) return;
    var W = 1, H = 1, estrelas = [], brasas = [];
    var cadente = null, proximaCadente = 2500, anterior = null;

    function novaBrasa(inicial) {
      var esquerda = Math.random() < 0.7;
      var vida = acaso(5, 11);
      return {
        x: esquerda ? Math.random() * 0.45 * W : (0.45 + Math.random() * 0.55) * W,
        y: inicial ? acaso(0.35 * H, H) : H + 4,
        vel: acaso(14, 40), balanco: acaso(6, 20), fase: acaso(0, 6.28), r: acaso(0.6, 1.9),
        vida: vida, idade: inicial ? Math.random() * vida : 0, quente: Math.random() < 0.35
      };
    }
    function medir() {
      W = Math.max(1, Math.round(ceu.clientWidth));
      H = Math.max(1, Math.round(ceu.clientHeight));
      ceu.width = W;
      ceu.height = H;
      estrelas = [];
      var n = Math.round(W * H * 0.34 / 2600);
      for (var i = 0; i < n; i++) {
        estrelas.push({ x: Math.random() * W, y: Math.random() * 0.34 * H, r: acaso(0.3, 1.2),
          brilho: acaso(0.2, 0.8), fase: acaso(0, 6.28), vel: acaso(0.4, 1.6) });
      }
      brasas = [];
      for (var k = 0; k < MAX_BRASAS; k++) brasas.push(novaBrasa(true));
    }
    function circulo(x, y, r, cor, alfa) {
      ctx.globalAlpha = Math.max(0, Math.min(1, alfa));
      ctx.fillStyle = cor;
      ctx.beginPath();
      ctx.arc(x, y, r, 0, Math.PI * 2);
      ctx.fill();
    }
    function desenharEstrelas(s) {
      estrelas.forEach(function (e) {
        var a = calmo ? e.brilho * 0.8 : e.brilho * (0.55 + 0.45 * Math.sin(s * e.vel + e.fase));
        circulo(e.x, e.y, e.r, e.r > 0.9 ? '#ffe9b8' : '#e9e4d8', a);
      });
    }
    function luzDaBrasa(b, s) {
      var p = b.idade / b.vida;
      var luz = p < 0.15 ? p / 0.15 : 1 - (p - 0.15) / 0.85;
      return calmo ? luz : luz * (0.75 + 0.25 * Math.sin(9 * s + b.fase));
    }
    function desenharBrasa(b, s) {
      var luz = luzDaBrasa(b, s);
      if (luz <= 0) return;
      var x = calmo ? b.x : b.x + Math.sin(1.3 * s + b.fase) * b.balanco;
      circulo(x, b.y, 3.2 * b.r, b.quente ? '#ff9a3c' : '#ffc46a', luz * 0.28);
      circulo(x, b.y, b.r, b.quente ? '#ffd08a' : '#fff0c8', luz);
    }
    function desenharCadente(t) {
      if (!cadente && t >= proximaCadente) {
        cadente = { x: W * (0.2 + 0.7 * Math.random()), y: -10, inicio: t, dur: acaso(1400, 2000) };
      }
      if (!cadente) return;
      var q = (t - cadente.inicio) / cadente.dur;
      if (q >= 1) {
        cadente = null;
        proximaCadente = t + acaso(7000, 16000);
        return;
      }
      var seg = q * cadente.dur / 1000;
      var hx = cadente.x - 170 * seg, hy = cadente.y + 110 * seg;
      var vida = q < 0.2 ? q / 0.2 : (1 - q) / 0.8;
      var tx = hx + 0.45 * 170, ty = hy - 0.45 * 110;
      var g = ctx.createLinearGradient(hx, hy, tx, ty);
      g.addColorStop(0, 'rgba(255,214,120,' + (0.9 * vida).toFixed(3) + ')');
      g.addColorStop(1, 'rgba(255,214,120,0)');
      ctx.globalAlpha = 1;
      ctx.strokeStyle = g;
      ctx.lineWidth = 1.4;
      ctx.lineCap = 'round';
      ctx.beginPath();
      ctx.moveTo(hx, hy);
      ctx.lineTo(tx, ty);
      ctx.stroke();
      circulo(hx, hy, 1.6, 'rgb(255,240,200)', vida);
    }
    function quadro(t) {
      var s = t / 1000;
      var dt = anterior === null ? 0 : Math.max(0, Math.min(0.05, (t - anterior) / 1000));
      anterior = t;
      ctx.clearRect(0, 0, W, H);
      desenharEstrelas(s);
      for (var i = 0; i < brasas.length; i++) {
        var b = brasas[i];
        b.idade += dt;
        b.y -= b.vel * dt;
        if (b.idade >= b.vida || b.y < -6) b = brasas[i] = novaBrasa(false);
        desenharBrasa(b, s);
      }
      desenharCadente(t);
      ctx.globalAlpha = 1;
      window.requestAnimationFrame(quadro);
    }
    function parado() {
      ctx.clearRect(0, 0, W, H);
      desenharEstrelas(0);
      brasas.forEach(function (b) { desenharBrasa(b, 0); });
      ctx.globalAlpha = 1;
    }

    medir();
    window.addEventListener('resize', function () {
      medir();
      if (calmo) parado();
    });
    if (calmo) parado(); else window.requestAnimationFrame(quadro);
  }

  // ---------------------------------------------------------------------------------------------
  // Start

  apagar('ov_api_base');

  el.iniciar.addEventListener('click', function () { if (!el.iniciar.disabled) partir(); });
  el.tentar.addEventListener('click', function () { conferir(); });
  el.baixarLink.addEventListener('click', function (e) {
    e.preventDefault();
    var alvo = el.baixarLink.getAttribute('href');
    if (alvo && alvo !== '#') abrirFora(alvo);
  });

  restaurarAjustes();
  ligarAjustes();
  ligarDicas();
  iniciarCena();

  window.OVLauncher = {
    aplicar: aplicar,
    conferir: conferir,
    mostrar: mostrar,
    versoes: versoes,
    anotar: anotar,
    falhar: falhar,
    launcherVelho: launcherVelho,
    abrirAjustes: abrirAjustes,
    fecharAjustes: fecharAjustes,
    servidorAtual: servidorAtual,
    apiBase: apiBase,
    mb: mb,
    noNativo: noNativo,
    simulando: simulando,
    mostrarNotas: mostrarNotas,
    resumoDoManifesto: resumoDoManifesto,
    lerCliente: lerCliente,
    notas: notas,
    maxNotas: MAX_NOTAS
  };

  pintarRodape();
  pintarPasta();
  lerPasta();
  lerCliente();
  conferir();
})();
