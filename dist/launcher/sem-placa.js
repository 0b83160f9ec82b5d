// The screen shown when the machine offers no usable graphics card, and the small corner note
// for a browser that draws by software. Publishes OV.SemPlaca { bloquear, avisar, nota, ativa }.
//
// Every text here is Portuguese; the translation engine translates the screen when it is
// appended. Styles come from sem-placa.css; the few per-element styles are set through CSSOM
// so that the page's content security policy (no style attributes) does not drop them.
(function () {
  'use strict';

  var w = window;
  var d = w.document;
  var OV = w.OV = w.OV || {};

  var OK = 'ov_semplaca_ok';
  var NOTA = 'ov_semplaca_nota';

  var PASSOS_LAUNCHER = [
    'No Windows: Configurações → Sistema → Tela → Elementos gráficos → adicione o Orvalda e escolha "Alto desempenho".',
    'Atualize o driver da placa de vídeo (NVIDIA/AMD/Intel).',
    'Feche o jogo, abra de novo e clique em tentar de novo.'
  ];
  var PASSOS_NAVEGADOR = [
    'No navegador: Configurações → Sistema → ligue "Usar aceleração de hardware quando disponível" e reinicie o navegador (no Chrome: chrome://settings/system).',
    'Confira em chrome://gpu se "WebGL" aparece como "Hardware accelerated".',
    'No Windows: Configurações → Sistema → Tela → Elementos gráficos → adicione o navegador e escolha "Alto desempenho".',
    'Atualize o driver da placa de vídeo (NVIDIA/AMD/Intel).'
  ];

  var montada = false;

  function lerSessao(k) {
    try { return w.sessionStorage.getItem(k); } catch (e) { return null; }
  }

  function gravarSessao(k) {
    try { w.sessionStorage.setItem(k, '1'); } catch (e) { /* per-run storage refused: skipped */ }
  }

  // An element with a class (and, when it is the only one of its kind, the same id).
  function criar(tag, nome, texto, unico) {
    var el = d.createElement(tag);
    if (nome) {
      el.className = nome;
      if (unico) el.id = nome;
    }
    if (texto) el.textContent = texto;
    return el;
  }

  function estilos(el, lista) {
    for (var k in lista) el.style.setProperty(k, lista[k]);
  }

  function corpo() {
    if (!d.body && d.documentElement) d.documentElement.appendChild(d.createElement('body'));
    return d.body;
  }

  function diagnostico(info) {
    var p = criar('p', 'spDiag', '', true);
    if (info.contexto) {
      // The renderer's name stays as the browser reported it, whatever the language.
      var nome = criar('span', '', info.placa || 'desconhecido');
      nome.setAttribute('data-sem-traducao', '');
      p.appendChild(d.createTextNode('O navegador só ofereceu desenho por software ('));
      p.appendChild(nome);
      p.appendChild(d.createTextNode('), ou seja, a placa de vídeo não está sendo usada.'));
    } else {
      p.textContent = 'O navegador não conseguiu abrir um contexto acelerado por hardware, então a placa de vídeo não está disponível pra ele.';
    }
    return p;
  }

  function bloquear(info) {
    if (montada) return;
    montada = true;
    info = info || {};

    var palco = criar('div', 'palcoSemPlaca', '', true);
    var miolo = criar('div', 'spMiolo', '', true);
    miolo.appendChild(criar('div', 'spSelo', '', true));
    miolo.appendChild(criar('h1', 'spTitulo', 'Este jogo precisa da placa de vídeo', true));
    miolo.appendChild(diagnostico(info));
    miolo.appendChild(criar('p', 'spTexto', 'Quase sempre a máquina tem placa sim, o que está desligado é a aceleração de hardware. Confira nesta ordem:', true));
    var passos = criar('ol', 'spPassos', '', true);
    (info.noLauncher ? PASSOS_LAUNCHER : PASSOS_NAVEGADOR).forEach(function (texto) {
      passos.appendChild(criar('li', '', texto));
    });
    miolo.appendChild(passos);

    var tentar = criar('button', 'spBotao', 'JÁ LIGUEI, TENTAR DE NOVO');
    tentar.type = 'button';
    tentar.addEventListener('click', function () { w.location.reload(); });
    miolo.appendChild(tentar);

    if (info.podeSeguir) {
      var seguir = criar('button', 'spBotao', 'JOGAR ASSIM MESMO (VAI FICAR LENTO)');
      seguir.type = 'button';
      estilos(seguir, { 'margin-left': '12px', opacity: '0.75' });
      seguir.addEventListener('click', function () {
        gravarSessao(OK);
        if (palco.parentNode) palco.parentNode.removeChild(palco);
        montada = false;
      });
      miolo.appendChild(seguir);
    }
    palco.appendChild(miolo);

    var b = corpo();
    if (b) b.appendChild(palco);
    if (OV.Loading && typeof OV.Loading.esconder === 'function') {
      try { OV.Loading.esconder(); } catch (e) { /* the screen covers it anyway */ }
    }
    console.warn('[gpu] jogo bloqueado: sem placa de vídeo utilizável.',
      info.placa ? 'renderizador oferecido: ' + info.placa : 'contexto recusado');
  }

  function avisar(info) {
    if (lerSessao(OK) === '1') return;
    info = info || {};
    info.podeSeguir = true;
    bloquear(info);
  }

  function nota(info) {
    if (lerSessao(NOTA) === '1' || d.getElementById('notaSemPlaca') || !d.body) return;
    gravarSessao(NOTA);

    var cartao = d.createElement('div');
    cartao.id = 'notaSemPlaca';
    cartao.setAttribute('role', 'status');
    estilos(cartao, {
      position: 'fixed', left: '12px', bottom: '12px', 'z-index': '2147482000',
      'max-width': '340px', 'box-sizing': 'border-box', padding: '10px 30px 10px 12px',
      background: 'rgba(10,8,6,.92)', border: '1px solid rgba(244,185,94,.45)', color: '#f0e4d0',
      font: '13px/1.45 var(--sans, Georgia, serif)', 'box-shadow': '0 0 18px rgba(0,0,0,.6)'
    });
    cartao.appendChild(criar('div', 'spNotaTit', 'Seu navegador está sem placa de vídeo. O jogo vai ficar lento.', true));
    var texto = criar('div', 'spNotaTxt', 'Ligue a aceleração de hardware em chrome://settings/system (no Edge: edge://settings/system) e reinicie o navegador.', true);
    estilos(texto, { 'margin-top': '4px', opacity: '.85' });
    cartao.appendChild(texto);
    var fechar = criar('button', 'spNotaX', '×', true);
    fechar.type = 'button';
    fechar.setAttribute('aria-label', 'Fechar');
    estilos(fechar, {
      position: 'absolute', top: '2px', right: '6px', background: 'none', border: '0',
      color: '#f4b95e', 'font-size': '20px', 'line-height': '1', cursor: 'pointer'
    });
    fechar.addEventListener('click', function () {
      if (cartao.parentNode) cartao.parentNode.removeChild(cartao);
    });
    cartao.appendChild(fechar);

    d.body.appendChild(cartao);
    console.warn('[gpu] nota de navegador sem placa mostrada.', (info && info.placa) || '');
  }

  OV.SemPlaca = {
    bloquear: bloquear,
    avisar: avisar,
    nota: nota,
    ativa: function () { return montada; }
  };
})();
