// The translation engine's rules on plain texts, with the launcher's own dictionaries and with
// small dictionaries made for one rule each.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { carregar } = require('./apoio-vm');

function motor(lingua, extra) {
  return carregar({ armazenado: { ov_idioma: lingua }, ...extra }).OVIdioma;
}

const LONGA = 'Este launcher é o 0.3.801 e o servidor pede pelo menos o 0.4.0. Baixe o novo, instale por cima e abra de novo.';

test('launcher dictionaries: templates, symbols, whitespace, case and sentences', () => {
  const casos = [
    // [language, text, expected, why]
    ['en', 'Atualizando 12 de 512 arquivos', 'Updating 12 of 512 files', 'heavier template wins, its piece is translated a level down'],
    ['es', 'Atualizando 12 de 512 arquivos', 'Actualizando 12 de 512 archivos', 'same in Spanish'],
    ['ru', '5 arquivos', 'Файлов: 5', 'a value may move its piece'],
    ['ru', '1 arquivo', '1 файл', 'singular template'],
    ['en', '62%', '62%', 'symbols only'],
    ['en', '1280 × 800', '1280 × 800', 'symbols only, with the multiplication sign'],
    ['en', '12 %', '12 %', 'symbols only, with a space'],
    ['en', 'versão 0.3.1', 'version 0.3.1', 'a symbol-only piece passes through'],
    ['en', '1.234 por baixar', '1.234 to download', 'grouped number as a piece'],
    ['en', '1920 × 1080, em janela', '1920 × 1080, windowed', 'template for a resolution without its own key'],
    ['en', 'Tela  cheia', 'Fullscreen', 'two spaces collapse'],
    ['en', 'Tela\ncheia', 'Fullscreen', 'a line feed collapses'],
    ['en', 'TELA CHEIA', 'FULLSCREEN', 'all capitals'],
    ['en', 'sem teto', 'no cap', 'first letter in the other case'],
    ['en', 'Sem teto', 'No cap', 'exact entry'],
    ['es', 'AJUSTES', 'AJUSTES', 'no Spanish entry: the word is the same'],
    ['en', 'AJUSTES', 'SETTINGS', 'English capitals'],
    ['en', '  Fechar \n', '  Close \n', 'surrounding whitespace is kept'],
    ['en', LONGA + ' A atualização sozinha não deu certo: erro sem mensagem.',
      'This launcher is 0.3.801 and the server asks for at least 0.4.0. Download the new one, install it over this one and open it again. The automatic update did not work: error with no message.',
      'optional last placeholder takes a sentence that matches a template a level down'],
    ['en', LONGA, 'This launcher is 0.3.801 and the server asks for at least 0.4.0. Download the new one, install it over this one and open it again.', 'empty last piece'],
    ['en', 'Nada anotado nesta versão. Tudo em dia', 'Nothing noted in this version. All up to date', 'two sentences, each an entry'],
    ['en', 'Tudo em dia. Nada anotado nesta versão.', 'Tudo em dia. Nothing noted in this version.', 'a sentence with its full stop is no key'],
    ['en', 'Fechar.', 'Fechar.', 'a single sentence is never split'],
    ['en', 'Nada anotado nesta versão. '.repeat(12).trim(), 'Nothing noted in this version. '.repeat(12).trim(), 'twelve sentences are split'],
    ['en', 'Nada anotado nesta versão. '.repeat(13).trim(), 'Nada anotado nesta versão. '.repeat(13).trim(), 'thirteen sentences are not'],
    ['en', 'Versão 1.151.133 chegou. Fechar', 'Versão 1.151.133 chegou. Close', 'a full stop before a digit does not cut'],
    ['en', 'Atualizando o launcher para 0.4.0', 'Updating the launcher para 0.4.0', 'a suffix slot that holds no ending takes the piece as it is'],
    ['ru', 'launcher 0.3.801 · cliente ? · servidor 0.4.0', 'лаунчер 0.3.801 · клиент ? · сервер 0.4.0', 'footer'],
    ['en', 'Não consegui falar com jogo.example (demorou demais para responder). Confira a sua internet e tente de novo. Se ela está boa, o servidor deve estar fora do ar agora.',
      'Could not reach jogo.example (took too long to answer). Check your internet and try again. If it is fine, the server must be down right now.', 'two pieces, one an entry'],
    ['en', 'Orvalda', 'Orvalda', 'a name without an entry stays'],
  ];
  const motores = {};
  for (const [lingua, texto, esperado, porque] of casos) {
    motores[lingua] = motores[lingua] || motor(lingua);
    assert.equal(motores[lingua].t(texto), esperado, `${lingua}: ${porque}: ${JSON.stringify(texto)}`);
  }
});

test('suffix slots take the plural of each language', () => {
  const dic = (vals) => Object.fromEntries(Object.entries(vals));
  const en = dic({ '{} ponto{}': '{} point{}', '{} cidade{}': '{} city{}', '{} caixa{}': '{} box{}', '{} frasco{}': '{} potion{}', '{} fica{}': '{} stay{}', 'Pontos: {} ponto{}': 'Points: {}{}' });
  const es = dic({ '{} frasco{}': '{} poción{}', '{} luz{}': '{} luz{}', '{} fica{}': '{} queda{}', '{} caiu{}': '{} cayó{}', '{} cidade{}': '{} ciudad{}' });
  const ru = dic({ '{} ponto{}': '{} очков{}' });
  const casos = [
    ['en', '1 ponto', '1 point'],
    ['en', '3 pontos', '3 points'],
    ['en', '3 cidades', '3 cities'],
    ['en', '3 caixas', '3 boxes'],
    ['en', '3 frascos', '3 potions'],
    ['en', '2 ficam', '2 stay'],
    ['en', 'Pontos: 3 pontos', 'Points: 3', 'the placeholder follows another one: the ending is dropped'],
    ['es', '3 frascos', '3 pociones'],
    ['es', '2 luzes', '2 luces'],
    ['es', '2 ficam', '2 quedan'],
    ['es', '2 caíram', '2 caíram', 'no such key: a verb ending on another stem'],
    ['es', '3 cidades', '3 ciudades'],
    ['ru', '3 pontos', '3 очков'],
    ['ru', '1 ponto', '1 очков'],
  ];
  const motores = {
    en: motor('en', { dicionarios: { en } }),
    es: motor('es', { dicionarios: { es } }),
    ru: motor('ru', { dicionarios: { ru } }),
  };
  for (const [lingua, texto, esperado, porque] of casos) {
    assert.equal(motores[lingua].t(texto), esperado, `${lingua}: ${porque || texto}`);
  }
});

test('the heaviest matching template wins and equal weights keep dictionary order', () => {
  const en = { '{} de {}': 'A {} B {}', 'x{} de {}': 'X {} Y {}', 'Um {}': 'One {}', 'Um {}!': 'One! {}' };
  const t = motor('en', { dicionarios: { en } }).t;
  assert.equal(t('Um dois!'), 'One! dois', 'prefix group, heaviest first');
  assert.equal(t('Um dois'), 'One dois');
  assert.equal(t('a de b'), 'A a B b');
  // A weight below 2 never translates.
  assert.equal(motor('en', { dicionarios: { en: { '{}a': 'Z{}' } } }).t('ba'), 'ba');
});

test('t, jaTraduzido and definir at their edges', () => {
  const { OVIdioma, eventos, janela, raiz } = carregar({ armazenado: { ov_idioma: 'en' } });
  assert.equal(OVIdioma.ativo, true);
  assert.equal(OVIdioma.atual, 'en');
  assert.deepEqual([...OVIdioma.linguas], ['pt', 'en', 'es', 'ru']);
  assert.equal(raiz.getAttribute('lang'), 'en');
  for (const v of ['', null, undefined, 12]) assert.equal(OVIdioma.t(v), v);

  assert.equal(OVIdioma.t('versão Azul'), 'version Azul');
  assert.equal(OVIdioma.jaTraduzido(' versão Verde '), ' versão Verde ');
  assert.equal(OVIdioma.t(' versão Verde '), ' versão Verde ', 'declared text stays');
  assert.equal(OVIdioma.t('versão Verde'), 'versão Verde', 'its trimmed form too');

  OVIdioma.definir('en');
  assert.deepEqual(eventos, ['en'], 'the current language while on only stores it');
  OVIdioma.definir('ru');
  assert.deepEqual(eventos, ['en', 'pt', 'ru']);
  assert.equal(OVIdioma.t('Fechar'), 'Закрыть');
  for (const invalido of ['de', undefined, 'EN']) {
    OVIdioma.definir('ru');
    OVIdioma.definir(invalido);
    assert.equal(janela.localStorage.getItem('ov_idioma'), 'pt');
    assert.equal(OVIdioma.ativo, false);
    assert.equal(OVIdioma.atual, 'pt');
    assert.equal(OVIdioma.t('Fechar'), 'Fechar');
    assert.equal(raiz.getAttribute('lang'), 'pt-BR');
  }
});

test('Portuguese and a missing dictionary leave the engine off', () => {
  for (const extra of [{ armazenado: {} }, { armazenado: { ov_idioma: 'xx' } }, { armazenado: { ov_idioma: 'en' }, dicionarios: {} }]) {
    const { OVIdioma, eventos, raiz } = carregar(extra);
    assert.equal(OVIdioma.ativo, false);
    if (extra.dicionarios) assert.equal(raiz.filhos[0].src, 'js/idioma-en.js', 'waits for the dictionary it asked for');
    assert.equal(OVIdioma.t('Fechar'), 'Fechar');
    assert.deepEqual(eventos, []);
  }
});

test('the cache keeps 20001 texts and empties itself whole for the next one', () => {
  const dic = { Fechar: 'Close' };
  const { OVIdioma } = carregar({ armazenado: { ov_idioma: 'en' }, dicionarios: { en: dic } });
  assert.equal(OVIdioma.t('Fechar'), 'Close');
  for (let i = 0; i < 20000; i++) OVIdioma.t(`texto ${i}`);
  dic.Fechar = 'Shut';
  assert.equal(OVIdioma.t('Fechar'), 'Close', 'the 20001st entry is still cached');
  OVIdioma.t('mais um');
  assert.equal(OVIdioma.t('Fechar'), 'Shut', 'the 20002nd text emptied the cache');
});

test('the address rule for idioma', () => {
  const casos = [
    // [stored ov_idioma, stored ov_idioma_url, query, ov_idioma after, ov_idioma_url after]
    [null, null, '?idioma=en', 'en', 'en'],
    ['es', 'en', '?idioma=en', 'es', 'en', 'same as the previous address: a Spanish choice survives'],
    ['ru', 'pt', '?idioma=pt', 'ru', 'pt'],
    ['es', 'pt', '?idioma=en', 'en', 'en', 'a different address language wins'],
    ['en', 'en', '?idioma=pt', 'pt', 'pt'],
    ['es', 'es', '?idioma=es', 'es', 'es'],
    ['ru', null, '?x=1&idioma=ru', 'ru', 'ru'],
    ['es', 'en', '?idioma=EN', 'es', 'en', 'not a valid code: nothing stored'],
  ];
  for (const [s, l, busca, s2, l2, porque] of casos) {
    const armazenado = {};
    if (s !== null) armazenado.ov_idioma = s;
    if (l !== null) armazenado.ov_idioma_url = l;
    const { janela, OVIdioma } = carregar({ armazenado, busca });
    const ls = janela.localStorage;
    assert.deepEqual([ls.getItem('ov_idioma'), ls.getItem('ov_idioma_url')], [s2, l2], `${busca} over ${s}/${l}: ${porque || ''}`);
    assert.equal(OVIdioma.atual, s2);
  }
});
