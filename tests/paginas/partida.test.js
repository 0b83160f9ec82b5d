// Starting the game and the settings dialog in a real browser: the launch address in its exact
// order and encoding, pending changes, broken stored values, window operations, the local
// server failing, the language change, and the dialog itself.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { ambiente, chamadas, comandosPadrao, estadoDaTela } = require('./apoio');

const CHAVE = 'ab'.repeat(32);
let amb;
let api;
before(async () => {
  amb = await ambiente();
  amb.responderVersao(amb.versao());
  api = encodeURIComponent(`${amb.servico.raiz}servidor/api/`);
});
after(async () => { await amb.fechar(); });

const pronto = (p) => p.waitForFunction(() => document.body.classList.contains('est-pronto'));
const abrirPronto = async (opcoes = {}) => {
  const p = await amb.abrir(Object.assign({ roteiro: { comandos: comandosPadrao(opcoes.comandos), janelaRecusa: opcoes.janelaRecusa } }, opcoes));
  await pronto(p);
  return p;
};
async function iniciar(p) {
  if (await p.isVisible('#ajustesVeu')) await p.click('#fecharAjustes');
  const antes = p.destinos.length;
  await p.click('#iniciar');
  await p.waitForFunction(() => /entrar/.test(location.pathname));
  assert.equal(p.destinos.length, antes + 1);
  return p.destinos[antes];
}
const janela = (p) => p.registro.filter((c) => c.nome === 'janela').map((c) => c.args);
// Selects in the settings dialog, opening it first.
async function escolher(p, id, valor) {
  if (await p.isHidden('#ajustesVeu')) await p.click('#engrenagem');
  await p.selectOption(`#${id}`, valor);
}
// Moves a slider the way a player does: the value changes and an input event follows.
const deslizar = (p, id, v) => p.$eval(`#${id}`, (e, valor) => {
  e.value = String(valor);
  e.dispatchEvent(new Event('input', { bubbles: true }));
}, v);

describe('launch address', () => {
  test('nothing changed: only api, som, vol, res and idioma travel, then the key', async () => {
    const p = await abrirPronto({ comandos: { servir_cliente: { valor: 'http://127.0.0.1:8177' } } });
    const destino = await iniciar(p);
    assert.equal(destino, `http://127.0.0.1:8177/entrar/index.html?api=${api}&som=1&vol=100&res=1280x800&idioma=pt&ov_chave=${CHAVE}`);
    const nomes = p.registro.map((c) => c.nome);
    assert.ok(nomes.indexOf('sessao_ler') < nomes.indexOf('servir_cliente'));
    assert.ok(nomes.indexOf('servir_cliente') < nomes.indexOf('chave_cliente'));
    assert.deepEqual(janela(p), [['setFullscreen', false], ['setSize', 1280, 800], ['center']]);
    await p.context().close();
  });

  test('changed settings travel once, in their fixed order, encoded; the next start sends none', async () => {
    const p = await abrirPronto();
    await deslizar(p, 'ivida', 50);
    await escolher(p, 'graf', 'alto');
    await deslizar(p, 'faixa_voz', 35);
    await p.$eval('#somOn', (e) => e.click());
    await deslizar(p, 'vol', 40);
    assert.equal(await p.textContent('#ividaNum'), '50%');
    assert.equal(await p.textContent('#faixaNum_voz'), '35');
    assert.deepEqual(await p.evaluate(() => [localStorage.getItem('ov_launcher_graficos'),
      localStorage.getItem('ov_launcher_graficos_pendentes'), localStorage.getItem('ov_launcher_som')]),
    ['{"ivida":"50","graf":"alto","voz":"35"}', '{"ivida":1,"graf":1,"voz":1}', '{"ligado":false,"volume":40}']);
    const destino = new URL(await iniciar(p));
    assert.equal(destino.search, `?api=${api}&som=0&vol=40&res=1280x800&idioma=pt&graf=alto&ivida=50&voz=35&ov_chave=${CHAVE}`);
    assert.equal(await p.evaluate(() => localStorage.getItem('ov_launcher_graficos_pendentes')), null);
    await p.goto(`${amb.paginas.origem}/launcher/index.html`);
    await pronto(p);
    assert.equal(await p.inputValue('#graf'), 'alto', 'the dialog shows the last value chosen');
    const segundo = new URL(await iniciar(p));
    assert.equal(segundo.search, `?api=${api}&som=0&vol=40&res=1280x800&idioma=pt&ov_chave=${CHAVE}`);
    await p.context().close();
  });

  // [stored values, expected controls, expected query after the key idioma]
  const guardados = [
    ['fps 120, graf auto, ivida 96',
      { ov_launcher_graficos: '{"fps":"120","graf":"auto","ivida":"96","ifulgor":"-1","mus":"abc"}', ov_launcher_graficos_pendentes: '{"fps":1,"graf":1}' },
      { fps: '60', graf: 'ultra', ivida: '62', ividaNum: '62%', ifulgor: '30', faixa_musica: '100' }, '&graf=auto&fps=120'],
    ['ivida 0 and the tick boxes', { ov_launcher_graficos: '{"ivida":"0","medidor":"1","elmo":"0"}' },
      { ivida: '0', ividaNum: 'nunca', medidor: true, elmo: false }, ''],
    ['sound off without a volume', { ov_launcher_som: '{"ligado":false}' },
      { somOn: false, vol: '100', volDesligado: true }, '', '&som=0&vol=100&res=1280x800'],
    ['unreadable JSON and null', { ov_launcher_som: '{', ov_launcher_graficos: 'null', ov_launcher_graficos_pendentes: '[', ov_launcher_resolucao: '800x600' },
      { somOn: true, vol: '100', graf: 'ultra', res: '1280x800' }, ''],
    ['a stored resolution', { ov_launcher_resolucao: 'cheia' }, { res: 'cheia' }, '', '&som=1&vol=100&res=cheia'],
  ];
  for (const [nome, armazenamento, controles, extra, somRes] of guardados) {
    test(`broken or old stored values: ${nome}`, async () => {
      const p = await abrirPronto({ armazenamento });
      const lido = await p.evaluate(() => {
        const v = (id) => document.getElementById(id);
        return { fps: v('fps').value, graf: v('graf').value, ivida: v('ivida').value, ividaNum: v('ividaNum').textContent,
          ifulgor: v('ifulgor').value, faixa_musica: v('faixa_musica').value, medidor: v('medidor').checked,
          elmo: v('elmo').checked, somOn: v('somOn').checked, vol: v('vol').value, volDesligado: v('vol').disabled,
          res: v('res').value };
      });
      for (const [k, v] of Object.entries(controles)) assert.equal(lido[k], v, k);
      const destino = new URL(await iniciar(p));
      const base = somRes || `&som=1&vol=100&res=${lido.res}`;
      assert.equal(destino.search, `?api=${api}${base}&idioma=pt${extra}&ov_chave=${CHAVE}`);
      await p.context().close();
    });
  }
});

describe('starting', () => {
  test('full screen is switched on and nothing else; refused window operations do not stop the start', async () => {
    const p = await abrirPronto({ armazenamento: { ov_launcher_resolucao: 'cheia' } });
    await iniciar(p);
    assert.deepEqual(janela(p), [['setFullscreen', true]]);
    await p.context().close();
    const q = await abrirPronto({ janelaRecusa: ['setFullscreen', 'setSize', 'center'] });
    await escolher(q, 'res', '1600x900');
    assert.equal(await q.evaluate(() => localStorage.getItem('ov_launcher_resolucao')), '1600x900');
    await iniciar(q);
    assert.deepEqual(janela(q), [['setFullscreen', false], ['setSize', 1600, 900], ['center']]);
    await q.context().close();
  });

  test('the start waits for the session restore, and a second click starts nothing more', async () => {
    const p = await abrirPronto({ comandos: { sessao_ler: { pendente: true } } });
    await p.click('#iniciar');
    await p.click('#iniciar', { force: true });
    await p.waitForTimeout(200);
    assert.equal((await chamadas(p, 'servir_cliente')).length, 0);
    assert.equal(await p.isDisabled('#iniciar'), true);
    await p.evaluate(() => window.__responder('sessao_ler', 'ok', null));
    await p.waitForFunction(() => /entrar/.test(location.pathname));
    assert.equal(p.destinos.length, 1);
    await p.context().close();
  });

  test('the local server failing: "Não deu para abrir o jogo", changes kept pending for the next start', async () => {
    const p = await abrirPronto({ comandos: { servir_cliente: [{ erro: 'não consegui escutar em 127.0.0.1' }, { valor: 'http://127.0.0.1:8178/' }] } });
    await escolher(p, 'letra', 'grande');
    await p.click('#fecharAjustes');
    await p.click('#iniciar');
    await p.waitForFunction(() => document.body.classList.contains('est-erro'));
    const tela = await estadoDaTela(p);
    assert.equal(tela.estado, 'Não deu para abrir o jogo');
    assert.equal(tela.detalhe, 'O servidor local não subiu: não consegui escutar em 127.0.0.1');
    assert.equal(tela.iniciar, false);
    assert.equal(await p.evaluate(() => localStorage.getItem('ov_launcher_graficos_pendentes')), '{"letra":1}');
    await p.click('#tentar');
    await pronto(p);
    const destino = await iniciar(p);
    assert.ok(destino.startsWith('http://127.0.0.1:8178/entrar/index.html?'), destino);
    assert.ok(destino.includes('&idioma=pt&letra=grande&ov_chave='), destino);
    await p.context().close();
  });
});

describe('language', () => {
  test('the language file wins over the page: the list shows it and the engine is switched to it', async () => {
    const p = await abrirPronto({ idioma: 'pt', comandos: { idioma_ler: { valor: 'en' } } });
    await p.waitForFunction(() => window.__definidos.length === 1);
    assert.deepEqual(await p.evaluate(() => [window.__definidos, document.getElementById('cfgIdioma').value]), [['en'], 'en']);
    await p.context().close();
  });

  test('an answer that is no language, or a rejection, changes nothing', async () => {
    for (const resposta of [{ valor: 'de' }, { erro: 'o arquivo de idioma não pôde ser lido' }]) {
      const p = await abrirPronto({ idioma: 'ru', comandos: { idioma_ler: resposta } });
      await p.waitForFunction(() => window.__chamadas.some((c) => c.nome === 'idioma_ler'));
      assert.deepEqual(await p.evaluate(() => [window.__definidos, document.getElementById('cfgIdioma').value]), [[], 'ru']);
      await p.context().close();
    }
  });

  test('choosing Español: stored, written through the shell, then the launcher restarts', async () => {
    const p = await abrirPronto({ comandos: { idioma_gravar: { valor: null }, reiniciar_launcher: { pendente: true } } });
    await escolher(p, 'cfgIdioma', 'es');
    await p.waitForFunction(() => window.__chamadas.some((c) => c.nome === 'reiniciar_launcher'));
    assert.equal(await p.evaluate(() => localStorage.getItem('ov_idioma')), 'es');
    assert.deepEqual((await chamadas(p, 'idioma_gravar'))[0].args, { idioma: 'es' });
    assert.equal(await p.isDisabled('#cfgIdioma'), true);
    await p.context().close();
  });

  test('a refused language write reloads the page', async () => {
    const p = await abrirPronto({ comandos: { idioma_gravar: { erro: 'não consegui gravar o idioma' } } });
    await p.evaluate(() => { window.__antes = true; });
    await Promise.all([p.waitForEvent('load'), escolher(p, 'cfgIdioma', 'ru')]);
    assert.equal(await p.evaluate(() => window.__antes), undefined);
    assert.equal(await p.evaluate(() => localStorage.getItem('ov_idioma')), 'ru');
    await p.context().close();
  });
});

describe('settings dialog and links', () => {
  test('gear, Fechar, the veil and Escape open and close it; opening stores nothing', async () => {
    const p = await abrirPronto();
    const aberto = () => p.evaluate(() => [!document.getElementById('ajustesVeu').hidden,
      document.body.classList.contains('ajustesAbertos'), document.activeElement.id]);
    const guardado = () => p.evaluate(() => JSON.stringify(localStorage));
    const antes = await guardado();
    await p.click('#engrenagem');
    assert.deepEqual(await aberto(), [true, true, 'fecharAjustes']);
    await p.click('#fecharAjustes');
    assert.deepEqual((await aberto()).slice(0, 2), [false, false]);
    await p.click('#engrenagem');
    await p.mouse.click(20, 20);
    assert.deepEqual((await aberto()).slice(0, 2), [false, false], 'a click on the veil closes it');
    await p.click('#engrenagem');
    await p.click('#ajustes .grade');
    assert.deepEqual((await aberto()).slice(0, 2), [true, true], 'a click inside the dialog does not');
    await p.keyboard.press('Escape');
    assert.deepEqual((await aberto()).slice(0, 2), [false, false]);
    await p.click('#engrenagem');
    await p.click('#engrenagem', { force: true });
    assert.equal(await guardado(), antes);
    await p.context().close();
  });

  test('"Site oficial" opens the official site; a failed opening leaves the address to copy', async () => {
    const p = await abrirPronto({ comandos: { abrir_no_navegador: { erro: 'xdg-open não existe' } } });
    assert.equal(await p.getAttribute('#siteOficial', 'data-dica'), 'Abre orvalda.example no navegador');
    await p.click('#siteOficial');
    await p.waitForFunction(() => document.getElementById('erroDetalhe').textContent !== '');
    assert.deepEqual((await chamadas(p, 'abrir_no_navegador'))[0].args, { url: 'https://orvalda.example/' });
    assert.equal(await p.textContent('#erroDetalhe'), 'Não consegui abrir o navegador. Copie este endereço e cole nele: https://orvalda.example/');
    await p.context().close();
  });
});
