// The graphics-card check in headless Chromium. The browser's own flags give the real cases:
// no WebGL at all (--disable-gpu --disable-software-rasterizer) and drawing by software
// (SwiftShader). What no flag gives here (a hardware context, a probe that throws) is stood in
// for by replacing the canvas's getContext before the page runs.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { servir, navegador, abrir } = require('./apoio-navegador');

const NO_LAUNCHER = 'No Windows: Configurações → Sistema → Tela → Elementos gráficos → adicione o Orvalda e escolha "Alto desempenho".';
const NO_NAVEGADOR = 'No navegador: Configurações → Sistema → ligue "Usar aceleração de hardware quando disponível" e reinicie o navegador (no Chrome: chrome://settings/system).';
const SEM_CONTEXTO = 'O navegador não conseguiu abrir um contexto acelerado por hardware, então a placa de vídeo não está disponível pra ele.';

let srv;
const browsers = {};
test.before(async () => {
  srv = await servir();
  [browsers.semWebgl, browsers.software, browsers.automacao] = await Promise.all([
    navegador('semWebgl'), navegador('software'), navegador('software', { automacao: true }),
  ]);
});
test.after(async () => {
  await Promise.all(Object.values(browsers).map((b) => b.close()));
  await srv?.fechar();
});

// Loads the check's test page and answers what it shows. Pages of one browser share local
// storage, so only cases that store nothing run side by side.
async function carregar(tipo, busca, opcoes = {}) {
  const p = await abrir(browsers[tipo], opcoes);
  await p.goto(`${srv.url}/t/placa.html${busca}`);
  const estado = await p.evaluate(() => {
    const tela = document.querySelector('.palcoSemPlaca');
    const plano = document.querySelector('plaintext');
    return {
      placa: window.OV && window.OV.Placa ? { ...window.OV.Placa } : null,
      seguiu: window.depois === true && !!document.getElementById('formulario'),
      tela: tela && {
        titulo: tela.querySelector('.spTitulo').textContent,
        diag: tela.querySelector('.spDiag').textContent,
        texto: tela.querySelector('.spTexto').textContent,
        passos: [...tela.querySelectorAll('.spPassos li')].map((li) => li.textContent),
        botoes: [...tela.querySelectorAll('.spBotao')].map((b) => b.textContent),
      },
      oculto: plano ? getComputedStyle(plano).display : null,
      ativa: window.OV && window.OV.SemPlaca ? window.OV.SemPlaca.ativa() : null,
    };
  });
  return { p, ...estado };
}

test('no WebGL inside the launcher: cut off, the screen with the launcher steps', async () => {
  const r = await carregar('semWebgl', '?api=http%3A%2F%2Fx%2F');
  assert.deepEqual(r.placa, { placa: '', software: true, ok: false });
  assert.equal(r.seguiu, false, 'nothing after the check was built or run');
  assert.equal(r.oculto, 'none');
  assert.equal(r.ativa, true);
  assert.equal(r.tela.titulo, 'Este jogo precisa da placa de vídeo');
  assert.equal(r.tela.diag, SEM_CONTEXTO);
  assert.deepEqual(r.tela.passos, [NO_LAUNCHER, 'Atualize o driver da placa de vídeo (NVIDIA/AMD/Intel).', 'Feche o jogo, abra de novo e clique em tentar de novo.']);
  assert.deepEqual(r.tela.botoes, ['JÁ LIGUEI, TENTAR DE NOVO']);
  assert.deepEqual(r.p.avisos, ['[gpu] jogo bloqueado: sem placa de vídeo utilizável. contexto recusado']);

  const estilo = await r.p.evaluate(() => {
    const s = (sel) => getComputedStyle(document.querySelector(sel));
    return [s('.palcoSemPlaca').position, s('.palcoSemPlaca').zIndex, s('.spMiolo').maxWidth, s('.spSelo').transform !== 'none', s('.spBotao').borderTopColor];
  });
  assert.deepEqual(estilo, ['fixed', '2147483000', '560px', true, 'rgb(244, 185, 94)']);
  const pasta = process.env.ORVALDA_CAPTURAS || path.join(__dirname, '..', '..', 'build');
  fs.mkdirSync(pasta, { recursive: true });
  await r.p.screenshot({ path: path.join(pasta, 'sem-placa.png') });

  // The retry button reloads the page, which runs the whole check again.
  await Promise.all([r.p.waitForEvent('load'), r.p.click('.spBotao')]);
  assert.equal(await r.p.evaluate(() => window.OV.Placa.ok), false);
  await r.p.fecharTudo();
});

test('no WebGL in a plain browser: cut off with the browser steps', async () => {
  const r = await carregar('semWebgl', '');
  assert.deepEqual(r.placa, { placa: '', software: true, ok: false });
  assert.equal(r.seguiu, false);
  assert.equal(r.tela.passos.length, 4);
  assert.equal(r.tela.passos[0], NO_NAVEGADOR);
  assert.deepEqual(r.tela.botoes, ['JÁ LIGUEI, TENTAR DE NOVO']);
  await r.p.fecharTudo();
});

test('drawing by software: refused inside the launcher, accepted outside', async () => {
  const dentro = await carregar('software', '?x=1&api=y');
  assert.match(dentro.placa.placa, /SwiftShader/);
  assert.deepEqual([dentro.placa.software, dentro.placa.ok, dentro.seguiu], [true, false, false]);
  assert.equal(dentro.tela.diag, `O navegador só ofereceu desenho por software (${dentro.placa.placa}), ou seja, a placa de vídeo não está sendo usada.`);
  assert.deepEqual(dentro.p.avisos, [`[gpu] jogo bloqueado: sem placa de vídeo utilizável. renderizador oferecido: ${dentro.placa.placa}`]);
  await dentro.p.fecharTudo();

  const fora = await carregar('software', '');
  assert.deepEqual([fora.placa.software, fora.placa.ok, fora.seguiu, fora.tela], [true, true, true, null]);
  await fora.p.fecharTudo();
});

test('the screen in English keeps the renderer name as reported', async () => {
  const r = await carregar('software', '?api=1', { armazenado: { ov_idioma: 'en' } });
  assert.equal(r.tela.titulo, 'This game needs the graphics card');
  assert.equal(r.tela.diag, `The browser only offered software rendering (${r.placa.placa}), meaning the graphics card isn't being used.`);
  assert.equal(r.tela.passos[0], 'On Windows: Settings → System → Display → Graphics → add Orvalda and choose "High performance".');
  assert.equal(r.tela.texto, 'The machine almost always does have a card; what is turned off is hardware acceleration. Check in this order:');
  assert.deepEqual(r.tela.botoes, ['I TURNED IT ON, TRY AGAIN']);
  await r.p.fecharTudo();
});

test('test switches turn the check off unless exigirgpu=1 keeps it on', async () => {
  const casos = [
    // [browser, query, probe runs]
    ['semWebgl', '?softgpu=1', false],
    ['semWebgl', '?a=b&softgpu=10', false],
    ['semWebgl', '?xsoftgpu=1', true],
    ['semWebgl', '?softgpu=1&exigirgpu=1', true],
    ['automacao', '?api=1', false],
    ['automacao', '?api=1&exigirgpu=1', true],
  ];
  await Promise.all(casos.map(async ([tipo, busca, roda]) => {
    const r = await carregar(tipo, busca);
    assert.equal(r.placa !== null, roda, `${tipo} ${busca}`);
    assert.equal(r.seguiu, !roda || r.placa.ok, `${tipo} ${busca}`);
    await r.p.fecharTudo();
  }));
  const global = await carregar('semWebgl', '', { antes: () => { window.__SOFTGPU = true; } });
  assert.deepEqual([global.placa, global.seguiu], [null, true]);
  await global.p.fecharTudo();
});

// Replaces getContext: `falso` describes the context it answers, or throws.
function contextoFalso(falso) {
  const chamadas = [];
  window.chamadasContexto = chamadas;
  HTMLCanvasElement.prototype.getContext = function (tipo, opcoes) {
    chamadas.push([tipo, JSON.stringify(opcoes)]);
    if (falso.lanca) throw new Error('sem contexto');
    if (falso.soSemOpcao && opcoes && opcoes.failIfMajorPerformanceCaveat) return null;
    return {
      RENDERER: 0x1f01,
      getExtension: (n) => (n === 'WEBGL_lose_context' ? { loseContext: () => { window.perdido = true; } } : null),
      getParameter: (p) => (p === 0x1f01 ? falso.nome : null),
    };
  };
}

test('stood-in contexts: names, the second request and exceptions', async () => {
  const casos = [
    // [stand-in, query, OV.Placa, requests made, context released]
    [{ nome: '' }, '?api=1', { placa: '', software: false, ok: true }, 1, true],
    [{ nome: 'Mesa LLVMpipe (LLVM 15.0.6)' }, '?api=1', { placa: 'Mesa LLVMpipe (LLVM 15.0.6)', software: true, ok: false }, 1, true],
    [{ nome: 'Microsoft Basic Render Driver' }, '?api=1', { placa: 'Microsoft Basic Render Driver', software: true, ok: false }, 1, true],
    [{ nome: 'NVIDIA GeForce RTX 3060' }, '?api=1', { placa: 'NVIDIA GeForce RTX 3060', software: false, ok: true }, 1, true],
    [{ nome: 'Intel Iris', soSemOpcao: true }, '', { placa: 'Intel Iris', software: false, ok: true }, 3, true],
    [{ nome: 'Intel Iris', soSemOpcao: true }, '?api=1', { placa: '', software: true, ok: false }, 2, false],
    [{ lanca: true }, '', { placa: '', software: true, ok: false }, 1, false],
  ];
  await Promise.all(casos.map(async ([falso, busca, placa, pedidos, liberado]) => {
    const r = await carregar('software', busca, { antes: [contextoFalso, falso] });
    const extra = await r.p.evaluate(() => [window.chamadasContexto.length, window.perdido === true]);
    const caso = `${JSON.stringify(falso)} ${busca}`;
    assert.deepEqual(r.placa, placa, caso);
    assert.deepEqual(extra, [pedidos, liberado], `requests and release: ${caso}`);
    assert.equal(r.seguiu, placa.ok, caso);
    await r.p.fecharTudo();
  }));
  const shell = await carregar('software', '', { antes: () => { window.__ORVALDA__ = {}; } });
  assert.equal(shell.placa.ok, false, 'the shell global means inside the launcher');
  await shell.p.fecharTudo();
});

test('bloquear, avisar and nota on a page of their own', async () => {
  const p = await abrir(browsers.semWebgl);
  await p.goto(`${srv.url}/t/so-tela.html`);
  const r = await p.evaluate(() => {
    const S = OV.SemPlaca;
    let chamadas = 0;
    OV.Loading = { esconder: () => { chamadas++; throw new Error('ignored'); } };
    S.bloquear({ contexto: true, placa: '' });
    S.bloquear({});
    const uma = [document.querySelectorAll('.palcoSemPlaca').length, document.querySelector('.spDiag').textContent, chamadas];
    return uma;
  });
  assert.deepEqual(r, [1, 'O navegador só ofereceu desenho por software (desconhecido), ou seja, a placa de vídeo não está sendo usada.', 1]);

  // avisar while a screen is up does nothing; after a reload it offers to go on.
  await p.reload();
  const aviso = await p.evaluate(() => {
    OV.SemPlaca.avisar();
    const botoes = [...document.querySelectorAll('.spBotao')];
    return [botoes.map((b) => b.textContent), getComputedStyle(botoes[1]).marginLeft, getComputedStyle(botoes[1]).opacity];
  });
  assert.deepEqual(aviso, [['JÁ LIGUEI, TENTAR DE NOVO', 'JOGAR ASSIM MESMO (VAI FICAR LENTO)'], '12px', '0.75']);
  await p.click('text=JOGAR ASSIM MESMO (VAI FICAR LENTO)');
  const depois = await p.evaluate(() => {
    const antes = [OV.SemPlaca.ativa(), document.querySelectorAll('.palcoSemPlaca').length, sessionStorage.getItem('ov_semplaca_ok')];
    OV.SemPlaca.avisar({});
    return [...antes, document.querySelectorAll('.palcoSemPlaca').length];
  });
  assert.deepEqual(depois, [false, 0, '1', 0], 'gone, remembered for the run, not offered again');

  const nota = await p.evaluate(() => {
    OV.SemPlaca.nota({ placa: 'SwiftShader' });
    OV.SemPlaca.nota({ placa: 'SwiftShader' });
    const c = document.getElementById('notaSemPlaca');
    const x = c.querySelector('.spNotaX');
    return [document.querySelectorAll('#notaSemPlaca').length, c.getAttribute('role'), getComputedStyle(c).position, getComputedStyle(c).zIndex,
      c.querySelector('.spNotaTit').textContent, x.textContent, x.getAttribute('aria-label'), x.type];
  });
  assert.deepEqual(nota, [1, 'status', 'fixed', '2147482000', 'Seu navegador está sem placa de vídeo. O jogo vai ficar lento.', '×', 'Fechar', 'button']);
  await p.click('.spNotaX');
  assert.equal(await p.evaluate(() => { OV.SemPlaca.nota(); return document.getElementById('notaSemPlaca'); }), null, 'closed and shown once per run');
  assert.deepEqual(p.avisos.filter((a) => a.includes('nota')), ['[gpu] nota de navegador sem placa mostrada. SwiftShader']);
  assert.deepEqual(p.recusas, []);
  await p.fecharTudo();
});
