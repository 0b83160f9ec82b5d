// Session-token restore in a real browser: the file's token into per-run storage, a legacy
// token moved into the file once, and every failure resolving without blocking the start.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { ambiente, comandosPadrao } = require('./apoio');

const DO_ARQUIVO = 'a1'.repeat(32);
const LEGADO = 'b2'.repeat(32);
let amb;
before(async () => { amb = await ambiente(); amb.responderVersao(amb.versao()); });
after(async () => { await amb.fechar(); });

const lerTudo = (p) => p.evaluate(async () => ({
  pronta: await window.OVSessaoNativa.pronta,
  rodada: sessionStorage.getItem('ov_token'),
  local: localStorage.getItem('ov_token'),
  gravou: window.__chamadas ? window.__chamadas.filter((c) => c.nome === 'sessao_gravar').map((c) => c.args.token) : [],
}));

// [case, sessao_ler, sessao_gravar, local ov_token, per-run ov_token, expected, warned]
const casos = [
  ['a token in the file wins and the legacy one is deleted', { valor: DO_ARQUIVO }, undefined, LEGADO, undefined,
    { pronta: DO_ARQUIVO, rodada: DO_ARQUIVO, local: null, gravou: [] }, false],
  ['no file: a valid legacy token is moved into the file', { valor: null }, { valor: null }, LEGADO, undefined,
    { pronta: LEGADO, rodada: LEGADO, local: null, gravou: [LEGADO] }, false],
  ['no file: a legacy token of another form is refused and kept for this run', { valor: null },
    { erro: 'o token de sessão tem formato inválido' }, 'velho', undefined,
    { pronta: 'velho', rodada: 'velho', local: 'velho', gravou: ['velho'] }, true],
  ['a file with invalid content, with a legacy token', { erro: 'a sessão persistida tem formato inválido' }, undefined, LEGADO, undefined,
    { pronta: LEGADO, rodada: LEGADO, local: LEGADO, gravou: [] }, true],
  ['a file with invalid content and nothing else', { erro: 'a sessão persistida tem formato inválido' }, undefined, undefined, 'antigo',
    { pronta: null, rodada: null, local: null, gravou: [] }, true],
  ['neither a file nor a legacy token', { valor: null }, undefined, undefined, 'antigo',
    { pronta: null, rodada: null, local: null, gravou: [] }, false],
  ['an empty legacy text counts as none', { valor: null }, undefined, '', undefined,
    { pronta: null, rodada: null, local: '', gravou: [] }, false],
];

for (const [nome, ler, gravar, local, rodada, esperado, avisou] of casos) {
  test(nome, async () => {
    const p = await amb.abrir({
      armazenamento: local === undefined ? {} : { ov_token: local },
      sessao: rodada === undefined ? {} : { ov_token: rodada },
      roteiro: { comandos: comandosPadrao({ sessao_ler: ler, sessao_gravar: gravar }) },
    });
    assert.deepEqual(await lerTudo(p), esperado);
    const aviso = p.avisos.some((a) => a.startsWith('A sessão persistente não pôde ser restaurada.'));
    assert.equal(aviso, avisou);
    await p.context().close();
  });
}

test('outside the launcher nothing is touched and pronta gives null', async () => {
  const p = await amb.abrir({ armazenamento: { ov_token: LEGADO }, sessao: { ov_token: 'x' } });
  assert.deepEqual(await lerTudo(p), { pronta: null, rodada: 'x', local: LEGADO, gravou: [] });
  await p.context().close();
});

test('on another origin the shell object alone does not make the page the launcher', async () => {
  const contexto = await amb.navegador.newContext();
  await contexto.addInitScript(() => {
    window.__SOFTGPU = true;
    window.__ORVALDA__ = { core: { invoke: () => Promise.reject('não devia chamar') } };
  });
  const p = await contexto.newPage();
  await p.goto(`http://127.0.0.1:${amb.paginas.porta}/launcher/index.html`);
  assert.equal(await p.evaluate(() => window.OVSessaoNativa.pronta), null);
  await contexto.close();
});
