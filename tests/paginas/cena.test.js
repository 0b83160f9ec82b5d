// The page as the window shows it: layout at 900 x 560 under the shell's policy, the living
// scene and its reduced-motion form, a failing video, the hint box, long paths, and a
// screenshot of every state and of the open dialog (written for people to look at).
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { ambiente, capturar, comandosPadrao } = require('./apoio');

const MIB = 1048576;
let amb;
before(async () => { amb = await ambiente(); amb.responderVersao(amb.versao({ nota: 'O Farol voltou a acender.' })); });
after(async () => { await amb.fechar(); });

const retangulo = (p, seletor) => p.$eval(seletor, (e) => {
  const r = e.getBoundingClientRect();
  return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width, height: r.height };
});
const esperarTela = (p, nome) => p.waitForFunction((n) => document.body.classList.contains(`est-${n}`), nome);
// The sky's pixels, to tell a still canvas from a moving one.
const ceu = (p) => p.$eval('#ceu', (c) => {
  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let soma = 0, acesos = 0;
  for (let i = 3; i < d.length; i += 4) { soma = (soma * 31 + d[i] + d[i - 1]) % 1000000007; if (d[i]) acesos++; }
  return { soma, acesos, largura: c.width, altura: c.height };
});
// Waits until every animation that ends has ended (entrances, the dialog's opening, fades).
const assentar = (p) => p.evaluate(() => Promise.all(document.getAnimations()
  .filter((a) => a.effect.getComputedTiming().iterations !== Infinity).map((a) => a.finished.catch(() => {}))));
const animacoes = (p, seletor) => p.$eval(seletor, (e) => e.getAnimations().filter((a) => a.playState === 'running').length);

test('every state and the dialog, in full motion, within the window and the policy', async () => {
  amb.responderVersao(amb.versao({ nota: 'O Farol voltou a acender.' }));
  const p = await amb.abrir({ calmo: false, roteiro: { comandos: comandosPadrao({
    atualizar: { pendente: true },
    notas_servidor: { valor: { versao: '0.3.1', notas: [
      { versao: '0.3.1', data: '', nota: 'Novo bioma: o Vale das Cinzas, com três criaturas novas.\nO Instinto agora bebe a poção certa também em grupo.' },
      { versao: '0.3.0', data: '', nota: 'A Estrela Cadente dá o dobro de fragmentos no fim de semana.' }] } },
  }) } });
  await p.waitForFunction(() => window.__chamadas.some((c) => c.nome === 'atualizar'));
  await p.evaluate(() => window.__emitir('atualizacao', { fase: 'conferindo', feitos: 301, total: 512, arquivo: 'prototipo/js/mundo/vale-das-cinzas.js' }));
  await assentar(p);
  await capturar(p, 'estado-conferindo');

  await p.evaluate((m) => window.__emitir('atualizacao', { fase: 'baixando', feitos: 187, total: 512, bytesFeitos: 84.2 * m,
    bytesTotal: 231.8 * m, arquivo: 'prototipo/img/criaturas/vale-das-cinzas/lobo-de-brasa-grande.webp' }), MIB);
  await assentar(p);
  await capturar(p, 'estado-atualizando');

  await p.evaluate((m) => window.__responder('atualizar', 'ok', { versao: '0.3.1', baixados: 325, bytesBaixados: 147.6 * m }), MIB);
  await esperarTela(p, 'pronto');
  await assentar(p);
  await capturar(p, 'estado-pronto');

  // The scene lives: the video plays over the art and the sky keeps moving.
  await p.waitForFunction(() => document.getElementById('cena').classList.contains('vivo'), null, { timeout: 30000 });
  const a = await ceu(p);
  await p.waitForTimeout(300);
  const b = await ceu(p);
  assert.deepEqual([a.largura, a.altura], [900 - 28, 560 - 28], 'the sky is drawn at its displayed size');
  assert.ok(a.acesos > 0 && a.soma !== b.soma, 'stars and embers are drawn and move');

  // Layout: the window is filled exactly and nothing outside the notes scrolls.
  const medidas = await p.evaluate(() => ({
    rolagem: [document.documentElement.scrollWidth, document.documentElement.scrollHeight],
    fundo: getComputedStyle(document.documentElement).backgroundColor,
    fonte: document.fonts.check('700 17px "M PLUS Rounded 1c"') && [...document.fonts].some((f) => f.status === 'loaded'),
    titulos: document.querySelectorAll('[title]').length,
  }));
  assert.deepEqual(medidas, { rolagem: [900, 560], fundo: 'rgb(10, 9, 8)', fonte: true, titulos: 0 });
  const notas = await retangulo(p, 'section.notas');
  assert.deepEqual([notas.width, notas.right], [430, 900 - 14 - 18]);
  const iniciar = await retangulo(p, '#iniciar');
  assert.ok(iniciar.width === 218 && iniciar.height >= 60, JSON.stringify(iniciar));
  const rodape = await retangulo(p, '#rodape');
  assert.ok(rodape.bottom <= 560 - 14 - 6 + 0.5, JSON.stringify(rodape));

  await p.click('#engrenagem');
  await assentar(p);
  const dialogo = await retangulo(p, '#ajustes');
  assert.ok(dialogo.width === 720 && dialogo.height <= 560 - 28 - 12 - 24, JSON.stringify(dialogo));
  assert.equal(await p.$eval('#ajustes', (e) => e.scrollHeight <= e.clientHeight), true, 'the dialog fits without scrolling');
  await capturar(p, 'ajustes-aberto');
  await p.click('#fecharAjustes');

  await p.evaluate(() => window.__emitir('atualizacao', { fase: 'erro', mensagem: 'não consegui baixar prototipo/img/mapa/farol.webp (3 tentativas)' }));
  await assentar(p);
  await capturar(p, 'estado-erro');
  await p.evaluate(() => window.OVLauncher.launcherVelho('0.4.0', 'https://jogo.orvalda.example/cliente/Orvalda-setup.exe'));
  await assentar(p);
  await capturar(p, 'estado-launcher-velho');

  assert.deepEqual(p.violacoes, []);
  assert.deepEqual(p.errosScript, []);
  await p.context().close();
});

test('reduced motion: no video, still art and sky, no flicker, the sweep stopped', async () => {
  amb.responderVersao(amb.versao());
  const p = await amb.abrir({ roteiro: { comandos: comandosPadrao({ atualizar: { pendente: true } }) } });
  await p.waitForFunction(() => window.__chamadas.some((c) => c.nome === 'atualizar'));
  await p.evaluate(() => window.__emitir('atualizacao', { fase: 'conferindo', feitos: 200, total: 512 }));
  await p.waitForTimeout(400);
  const video = await p.$eval('#trailer', (v) => [v.querySelectorAll('source').length, v.readyState, v.paused,
    v.networkState === v.NETWORK_EMPTY || v.networkState === v.NETWORK_NO_SOURCE]);
  assert.deepEqual(video, [0, 0, true, true]);
  assert.equal(await animacoes(p, '#arte'), 0);
  assert.equal(await animacoes(p, '#titulo'), 0);
  assert.equal(await animacoes(p, '#barraFill'), 0);
  assert.equal(await p.$eval('#barraFill', (e) => getComputedStyle(e).opacity), '0.2');
  const a = await ceu(p);
  await p.waitForTimeout(300);
  assert.ok(a.acesos > 0, 'the sky is drawn once');
  assert.deepEqual(await ceu(p), a, 'and stays still');
  await p.evaluate(() => window.__responder('atualizar', 'ok', { versao: '0.3.1' }));
  await esperarTela(p, 'pronto');
  assert.equal(await p.$eval('#cena', (c) => c.classList.contains('vivo')), false);
  await p.context().close();
});

test('a failing video and missing fonts: the art stays and breathes, the text falls back', async () => {
  const faltam = ['/launcher/video/fundo.webm', '/launcher/fonts/mplus-rounded-1c-500-latim.woff2',
    '/launcher/fonts/mplus-rounded-1c-800-latim.woff2'];
  faltam.forEach((f) => amb.paginas.falhar.add(f));
  try {
    amb.responderVersao(amb.versao());
    const p = await amb.abrir({ calmo: false, roteiro: { comandos: comandosPadrao() } });
    await esperarTela(p, 'pronto');
    await p.waitForTimeout(1500);
    assert.equal(await p.$eval('#cena', (c) => c.classList.contains('vivo')), false);
    assert.ok(await animacoes(p, '#arte') > 0, 'the art keeps breathing');
    assert.equal(await p.$eval('#arte', (e) => getComputedStyle(e).opacity), '1');
    const estado = await retangulo(p, '#estado');
    assert.ok(estado.width > 50 && estado.height > 10, 'the state line is still written');
    await p.context().close();
  } finally {
    faltam.forEach((f) => amb.paginas.falhar.delete(f));
  }
});

test('the hint box: centred under its element, kept 8 px inside the window, hidden on leaving', async () => {
  amb.responderVersao(amb.versao());
  const p = await amb.abrir({ roteiro: { comandos: comandosPadrao() } });
  await esperarTela(p, 'pronto');
  // The box as it stands once its fade has ended (shown when it should be, else hidden).
  const dica = async (mostrada = true) => {
    await p.waitForFunction((m) => getComputedStyle(document.getElementById('placard')).opacity === (m ? '1' : '0'), mostrada);
    return p.evaluate(() => {
      const e = document.getElementById('placard');
      const r = e.getBoundingClientRect();
      return { texto: e.textContent, visivel: getComputedStyle(e).opacity === '1', left: r.left, right: r.right, top: r.top };
    });
  };

  await p.hover('#engrenagem');
  const engrenagem = await retangulo(p, '#engrenagem');
  let d = await dica();
  assert.equal(d.texto, 'Ajustes');
  assert.ok(d.visivel);
  assert.ok(Math.abs((d.left + d.right) / 2 - (engrenagem.left + engrenagem.width / 2)) <= 1);
  assert.equal(d.top, Math.round(engrenagem.bottom + 6));
  // A longer text (as a translation may give) would pass the window's right edge: it stops 8 px before.
  await p.mouse.move(300, 300);
  await dica(false);
  await p.$eval('#engrenagem', (e) => e.setAttribute('data-dica', 'Open the settings of the launcher and of the game'));
  await p.hover('#engrenagem');
  d = await dica();
  assert.ok(Math.abs(d.right - (900 - 8)) < 1, `right edge ${d.right}`);

  await p.hover('#siteOficial');
  const site = await retangulo(p, '#siteOficial');
  d = await dica();
  assert.equal(d.texto, 'Abre orvalda.example no navegador');
  assert.ok(Math.abs((d.left + d.right) / 2 - (site.left + site.width / 2)) <= 1);

  await p.mouse.move(300, 300);
  assert.equal((await dica(false)).visivel, false);

  await p.click('#engrenagem');
  await p.focus('#letra');
  d = await dica();
  assert.equal(d.texto, 'Normal deixa mais tela livre para jogar. Grande aumenta a HUD inteira, com letra, barras, ícones e janelas.');
  assert.ok(d.visivel);
  assert.equal(d.left, 8, 'a wide hint in the left column stops 8 px inside the left edge');
  await p.focus('#fecharAjustes');
  assert.equal((await dica(false)).visivel, false);
  await p.context().close();
});

test('long paths are cut at their start, so that their end stays visible', async () => {
  const longo = `/home/jogador-com-um-nome-muito-comprido/${'pasta/'.repeat(20)}com.orvalda.jogo/cliente`;
  amb.responderVersao(amb.versao());
  const p = await amb.abrir({ roteiro: { comandos: comandosPadrao({ pasta_cliente: { valor: longo }, atualizar: { pendente: true } }) } });
  await p.waitForFunction(() => window.__chamadas.some((c) => c.nome === 'atualizar'));
  await p.evaluate((c) => window.__emitir('atualizacao', { fase: 'baixando', feitos: 1, total: 2, arquivo: c }), longo.slice(1));
  for (const id of ['pasta', 'arquivo']) {
    const [caixa, texto] = await p.$eval(`#${id}`, (e) => [e.getBoundingClientRect(), e.firstElementChild.getBoundingClientRect()]
      .map((r) => ({ left: r.left, right: r.right })));
    assert.ok(texto.left < caixa.left, `${id}: its start is cut`);
    assert.ok(Math.abs(texto.right - caixa.right) < 1, `${id}: its end is visible`);
  }
  await p.context().close();
});

test('the origin root forwards to the launcher page', async () => {
  amb.responderVersao(amb.versao());
  const contexto = await amb.navegador.newContext();
  await contexto.addInitScript(() => { window.__SOFTGPU = true; });
  const p = await contexto.newPage();
  await p.goto(`${amb.paginas.origem}/index.html`);
  await p.waitForURL(/\/launcher\/index\.html$/);
  assert.equal(await p.title(), 'Orvalda');
  await contexto.close();
});
