// The dictionary generator: the shipped files are what it writes, in their fixed layout, and
// it refuses a table whose values do not fit their keys.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');

const RAIZ = path.resolve(__dirname, '..', '..');
const GERAR = path.join(RAIZ, 'ferramentas', 'idioma', 'gerar.js');
const { porCodigo } = require(GERAR);

function rodar(...args) {
  return spawnSync(process.execPath, [GERAR, ...args], { encoding: 'utf8', timeout: 30000 });
}

test('the shipped dictionaries are what the table gives', () => {
  const r = rodar('--conferir');
  assert.equal(r.status, 0, r.stderr);
});

test('each file: generated-file line, one sorted entry per line, closing semicolon', () => {
  const fora = { en: ['Normal', 'Ultra', 'Volume'], es: ['Ajustes', 'Alto', 'Ambiente', 'Grande', 'Gráficos', 'Iniciar', 'Instinto', 'Mínimo', 'Música', 'Normal', 'Ultra'], ru: [] };
  const chavesRu = new Set();
  for (const lingua of ['ru', 'en', 'es']) {
    const linhas = fs.readFileSync(path.join(RAIZ, 'dist', 'launcher', `idioma-${lingua}.js`), 'utf8').split('\n');
    assert.match(linhas[0], /^\/\/ Generated .*Do not edit by hand\.$/);
    assert.equal(linhas[1], `window.OV_IDIOMA_${lingua.toUpperCase()} = {`);
    assert.deepEqual(linhas.slice(-2), ['};', '']);
    const entradas = linhas.slice(2, -2).map((l, i, todas) => {
      const m = /^ {2}("(?:[^"\\]|\\.)*"): ("(?:[^"\\]|\\.)*")(,?)$/.exec(l);
      assert.ok(m, `${lingua}: line ${i + 3} is one entry`);
      assert.equal(m[3], i === todas.length - 1 ? '' : ',');
      return [JSON.parse(m[1]), JSON.parse(m[2])];
    });
    const chaves = entradas.map(([k]) => k);
    assert.deepEqual(chaves, [...chaves].sort(porCodigo), `${lingua}: sorted by code point`);
    for (const [k, v] of entradas) {
      assert.equal(v.split('{}').length, k.split('{}').length, `${lingua}: ${k}`);
      assert.ok(k.includes('{}') || k !== v, `${lingua}: an identical entry is left out: ${k}`);
    }
    assert.equal(chaves.filter((k) => k.includes('{}')).length, 23, `${lingua}: templates`);
    if (lingua === 'ru') chaves.forEach((k) => chavesRu.add(k));
    else assert.deepEqual([...chavesRu].filter((k) => !chaves.includes(k)), fora[lingua], `${lingua}: keys left out`);
  }
});

test('a table with faults is refused with a line per fault', () => {
  const r = rodar('--conferir', '--tabela', path.join(__dirname, 'dados', 'tabela-ruim.js'));
  assert.equal(r.status, 1);
  const erros = r.stderr.trim().split('\n');
  assert.equal(erros.length, 4, r.stderr);
  assert.match(erros[0], /row 1: ru value .* has 1 "\{\}", its key has 2/);
  assert.match(erros[1], /row 2: key "Tela  cheia" is not trimmed with single spaces/);
  assert.match(erros[2], /row 3: template .* both begins and ends with a placeholder/);
  assert.match(erros[3], /row 5: key "Fechar" appears twice/);
});

test('code-point order differs from code-unit order above the basic plane', () => {
  assert.ok(porCodigo('\u{1F600}', '\uFFFD') > 0);
  assert.ok('\u{1F600}' < '\uFFFD', 'plain comparison would put it first');
  assert.ok(porCodigo('a', 'ab') < 0);
});

test('the official-site hint follows the config.js beside the dictionaries', () => {
  const os = require('os');
  const pasta = fs.mkdtempSync(path.join(os.tmpdir(), 'orvalda-gerar-'));
  const config = (site) => fs.writeFileSync(path.join(pasta, 'config.js'),
    `window.OV_LAUNCHER = { servidor: "https://jogo.teste/", siteOficial: ${JSON.stringify(site)} };\n`);
  try {
    config('https://SITE.teste:444/pagina?x');
    const r = rodar('--destino', pasta);
    assert.equal(r.status, 0, r.stderr);
    const ru = fs.readFileSync(path.join(pasta, 'idioma-ru.js'), 'utf8');
    assert.match(ru, /^ {2}"Abre site\.teste:444 no navegador": "Открывает site\.teste:444 в браузере",$/m);
    assert.doesNotMatch(ru, /orvalda\.example|\{site\}/);
    assert.equal(rodar('--conferir', '--destino', pasta).status, 0);

    for (const [site, motivo] of [['https://a{}b.teste/', /cannot stand in a dictionary key/], [undefined, /names no siteOficial/]]) {
      config(site);
      const recusa = rodar('--destino', pasta);
      assert.equal(recusa.status, 1, String(site));
      assert.match(recusa.stderr, motivo);
    }
  } finally {
    fs.rmSync(pasta, { recursive: true, force: true });
  }
});
