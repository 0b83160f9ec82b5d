// The translation engine on real pages in headless Chromium: which nodes and attributes it
// translates, the observer, switching and restoring, the canvas and dialog hooks, loading a
// dictionary on demand and the settings selector of other pages.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { servir, navegador, abrir } = require('./apoio-navegador');

let srv, browser;
test.before(async () => {
  srv = await servir();
  browser = await navegador('semWebgl');
});
test.after(async () => {
  await browser?.close();
  await srv?.fechar();
});

const umTique = () => new Promise((ok) => setTimeout(ok, 0));

async function pagina(caminho, opcoes) {
  const p = await abrir(browser, opcoes);
  await p.goto(srv.url + caminho);
  return p;
}

function ler(p) {
  return p.evaluate(() => {
    const $ = (s) => document.querySelector(s);
    const b = $('#botao');
    return {
      titulo: document.title,
      lang: document.documentElement.lang,
      simples: $('#simples').textContent,
      montado: $('#montado').textContent,
      fora: [$('#fora span').textContent, $('#fora span').title, ...[...document.querySelectorAll('#fora option')].map((o) => o.textContent)],
      botao: [b.textContent, b.title, b.getAttribute('aria-label'), b.dataset.dica, b.dataset.dicaTitulo, b.getAttribute('value')],
      texto: [$('#texto').value, $('#texto').getAttribute('value'), $('#texto').placeholder],
      enviar: $('#enviar').value,
      vazio: [$('#vazio').value, $('#vazio').title],
      intocados: [$('#area').value, $('#editavel').textContent, $('#editavelVazio').textContent, document.querySelector('noscript').textContent, $('#comentario').firstChild.data],
      naoEditavel: $('#naoEditavel').textContent,
      eventos: window.eventosIdioma,
    };
  });
}

test('English page: text nodes and the six attributes, and what stays as written', async () => {
  const p = await pagina('/t/textos.html', { armazenado: { ov_idioma: 'en' } });
  assert.deepEqual(await ler(p), {
    titulo: 'Settings',
    lang: 'en',
    simples: '  Fullscreen ',
    montado: 'Updating 12 of 512 files',
    fora: ['Fechar', 'Fechar', 'Português', 'English'],
    botao: ['Play', 'Settings', 'Close', 'Ultra is the default. If the game feels heavy, go down a step.', 'Sound', 'Fechar'],
    texto: ['Fechar', 'Fechar', 'Resolution'],
    enviar: 'Try again',
    vazio: ['', ''],
    intocados: ['Fechar', 'Fechar', 'Fechar', 'Fechar', ' Fechar '],
    naoEditavel: 'Close',
    eventos: ['en'],
  });
  assert.deepEqual(p.recusas, [], 'nothing refused by the security policy');
  await p.fecharTudo();
});

test('the observer keeps new and changed text translated', async () => {
  const p = await pagina('/t/textos.html', { armazenado: { ov_idioma: 'en' } });
  const r = await p.evaluate(async (espera) => {
    const tique = () => new Promise((ok) => setTimeout(ok, espera));
    const novo = document.createElement('div');
    novo.title = 'Fechar';
    novo.innerHTML = 'Som ligado <i>Vozes</i><input type="reset" value="Fechar">';
    document.body.appendChild(novo);
    document.querySelector('#fora').appendChild(document.createTextNode(' Tela cheia'));
    document.querySelector('#simples').firstChild.data = 'Tentar de novo';
    document.querySelector('#botao').setAttribute('data-dica', 'Som');
    document.querySelector('#montado').textContent = 'Orvalda';
    await tique();
    return {
      novo: [novo.title, novo.firstChild.data, novo.querySelector('i').textContent, novo.querySelector('input').value],
      fora: document.querySelector('#fora').lastChild.data,
      simples: document.querySelector('#simples').textContent,
      dica: document.querySelector('#botao').dataset.dica,
      montado: document.querySelector('#montado').textContent,
    };
  }, 0);
  assert.deepEqual(r, {
    novo: ['Close', 'Sound on ', 'Voices', 'Close'],
    fora: ' Tela cheia',
    simples: 'Try again',
    dica: 'Sound',
    montado: 'Orvalda',
  });
  await p.fecharTudo();
});

test("the engine never translates its own output, but a page's new text is", async () => {
  const p = await pagina('/t/cadeia.html', { armazenado: { ov_idioma: 'en' } });
  await p.evaluate(umTique);
  assert.equal(await p.textContent('#p'), 'Dois');
  await p.evaluate(() => { document.querySelector('#p').firstChild.data = 'Um'; });
  await p.evaluate(umTique);
  assert.equal(await p.textContent('#p'), 'Dois');
  await p.fecharTudo();
});

test('switching English to Russian and back to Portuguese restores what the engine wrote', async () => {
  const p = await pagina('/t/textos.html', { armazenado: { ov_idioma: 'en' } });
  const russo = await p.evaluate(async () => {
    OVIdioma.definir('en');
    const antes = window.eventosIdioma.slice();
    OVIdioma.definir('ru');
    return { antes, depois: window.eventosIdioma.slice(), simples: document.querySelector('#simples').textContent, lang: document.documentElement.lang };
  });
  assert.deepEqual(russo, { antes: ['en'], depois: ['en', 'pt', 'ru'], simples: '  Полный экран ', lang: 'ru' });

  const pt = await p.evaluate(async () => {
    document.querySelector('#botao').title = 'Orvalda';            // the page's own change after translation
    await new Promise((ok) => setTimeout(ok, 0));
    OVIdioma.definir('pt');
    const b = document.querySelector('#botao');
    return {
      textos: [document.title, document.querySelector('#simples').textContent, document.querySelector('#montado').textContent, b.textContent],
      atribs: [b.title, b.getAttribute('aria-label'), document.querySelector('#texto').placeholder, document.querySelector('#enviar').value],
      estado: [OVIdioma.atual, OVIdioma.ativo, OVIdioma.t('Fechar'), document.documentElement.lang, localStorage.getItem('ov_idioma')],
      eventos: window.eventosIdioma,
    };
  });
  assert.deepEqual(pt, {
    textos: ['Ajustes', '  Tela cheia ', 'Atualizando 12 de 512 arquivos', 'Iniciar'],
    atribs: ['Orvalda', 'Fechar', 'Resolução', 'Tentar de novo'],
    estado: ['pt', false, 'Fechar', 'pt-BR', 'pt'],
    eventos: ['en', 'pt', 'ru', 'pt'],
  });
  // Off again: new text stays Portuguese.
  const depois = await p.evaluate(async () => {
    const n = document.body.appendChild(document.createElement('p'));
    n.textContent = 'Fechar';
    await new Promise((ok) => setTimeout(ok, 0));
    OVIdioma.definir('qualquer');
    return [n.textContent, localStorage.getItem('ov_idioma'), OVIdioma.atual];
  });
  assert.deepEqual(depois, ['Fechar', 'pt', 'pt']);
  await p.fecharTudo();
});

test('canvas text is drawn and measured translated; dialogs show the translation', async () => {
  const p = await pagina('/t/textos.html', { armazenado: { ov_idioma: 'en' } });
  const dialogos = [];
  p.on('dialog', (d) => {
    dialogos.push([d.type(), d.message(), d.defaultValue()]);
    d.accept(d.type() === 'prompt' ? 'resposta' : undefined);
  });
  const r = await p.evaluate(() => {
    const desenho = (id, texto) => {
      const c = document.getElementById(id).getContext('2d');
      c.font = '20px sans-serif';
      c.fillText(texto, 4, 28);
      c.strokeText(texto, 4, 28);
      return Array.from(c.getImageData(0, 0, 200, 40).data).join(',');
    };
    const c = document.getElementById('tela').getContext('2d');
    c.font = '20px sans-serif';
    const medidas = [c.measureText('Fechar').width, c.measureText('Close').width];
    const igual = desenho('tela', 'Fechar') === desenho('tela2', 'Close');
    OVIdioma.definir('pt');
    const medidaPt = c.measureText('Fechar').width;
    return { medidas, igual, medidaPt, respostas: [alert('Fechar'), confirm('Tela cheia'), prompt('Resolução', 'Tela cheia')] };
  });
  assert.equal(r.medidas[0], r.medidas[1], 'measured as its translation');
  assert.notEqual(r.medidaPt, r.medidas[0], 'off again: measured as written');
  assert.ok(r.igual, 'drawn as its translation');
  assert.deepEqual(r.respostas, [undefined, true, 'resposta']);
  assert.deepEqual(dialogos, [['alert', 'Fechar', ''], ['confirm', 'Tela cheia', ''], ['prompt', 'Resolução', 'Tela cheia']],
    'after switching off the hooks pass texts through');
  await p.fecharTudo();

  const q = await pagina('/t/textos.html', { armazenado: { ov_idioma: 'es' } });
  const lista = [];
  q.on('dialog', (d) => { lista.push([d.message(), d.defaultValue()]); d.accept('x'); });
  await q.evaluate(() => { alert('Fechar'); confirm('Tela cheia'); prompt('Resolução', 'Tela cheia'); });
  assert.deepEqual(lista, [['Cerrar', ''], ['Pantalla completa', ''], ['Resolución', 'Tela cheia']]);
  await q.fecharTudo();
});

test('Portuguese installs nothing', async () => {
  const p = await pagina('/t/textos.html', {
    antes: () => {
      const M = window.MutationObserver;
      window.observadores = 0;
      window.MutationObserver = class extends M { constructor(f) { super(f); window.observadores++; } };
    },
  });
  const r = await p.evaluate(async () => {
    const n = document.body.appendChild(document.createElement('p'));
    n.textContent = 'Fechar';
    await new Promise((ok) => setTimeout(ok, 0));
    const nativo = (f) => /\[native code\]/.test(Function.prototype.toString.call(f));
    return {
      texto: [n.textContent, document.querySelector('#simples').textContent],
      nativos: [nativo(CanvasRenderingContext2D.prototype.fillText), nativo(CanvasRenderingContext2D.prototype.measureText), nativo(window.alert), nativo(window.prompt)],
      observadores: window.observadores,
      estado: [OVIdioma.atual, OVIdioma.ativo, OVIdioma.t('Fechar'), document.documentElement.lang],
      eventos: window.eventosIdioma,
    };
  });
  assert.deepEqual(r, {
    texto: ['Fechar', '  Tela cheia '],
    nativos: [true, true, true, true],
    observadores: 0,
    estado: ['pt', false, 'Fechar', 'pt-BR'],
    eventos: [],
  });
  await p.fecharTudo();
});

test('another page: dictionary loaded on demand, and its settings selector', async () => {
  const p = await pagina('/t/sob-demanda.html', { armazenado: { ov_idioma: 'en' } });
  await p.waitForFunction(() => window.OVIdioma.ativo);
  assert.equal(await p.textContent('#p'), 'Fullscreen');

  await p.evaluate(() => OVIdioma.definir('es'));
  await p.waitForFunction(() => window.OVIdioma.ativo && OVIdioma.atual === 'es');
  assert.equal(await p.textContent('#p'), 'Pantalla completa');
  assert.deepEqual(await p.evaluate(() => window.eventosIdioma), ['en', 'pt', 'es']);

  assert.equal(await p.inputValue('#cfgIdioma'), 'en', 'the selector showed the stored language at load');
  const aviso = new Promise((ok) => p.once('dialog', (d) => { ok(d.message()); d.accept(); }));
  await p.selectOption('#cfgIdioma', 'ru');
  assert.equal(await aviso, 'Язык сменится при следующем запуске игры.');
  await p.waitForFunction(() => true);
  for (let i = 0; i < 50 && srv.pedidos.length === 0; i++) await new Promise((ok) => setTimeout(ok, 20));
  assert.deepEqual(srv.pedidos, ['/__idioma?l=ru']);
  assert.deepEqual(await p.evaluate(() => [localStorage.getItem('ov_idioma'), OVIdioma.atual]), ['ru', 'es'],
    'stored for the next opening, the page stays as it is');
  await p.fecharTudo();
});

test('the launcher\u2019s own selector is left alone', async () => {
  const p = await pagina('/t/textos.html', { armazenado: { ov_idioma: 'en' } });
  await p.selectOption('#cfgIdioma', 'pt');
  await p.evaluate(umTique);
  assert.deepEqual(await p.evaluate(() => [localStorage.getItem('ov_idioma'), OVIdioma.atual]), ['en', 'en']);
  await p.fecharTudo();
});

// Every text the launcher page's markup shows has its entry, except the ones known to stay as
// written: names, the footer's placeholder line, option texts made of a number and "FPS", and the
// entries a language leaves out because they read the same.
const FICAM = ['Orvalda', 'launcher · cliente · servidor', '60 FPS', '30 FPS', 'Poção de Fulgor'];
const IGUAIS = {
  en: ['Normal', 'Ultra', 'Volume'],
  es: ['Ajustes', 'Alto', 'Ambiente', 'Grande', 'Gráficos', 'Iniciar', 'Instinto', 'Mínimo', 'Música', 'Normal', 'Ultra'],
  ru: [],
};
const PAGINA_LAUNCHER = require('path').join(__dirname, '..', '..', 'dist', 'launcher', 'index.html');

test('the launcher page: every text of its markup has an entry in each language', { skip: !require('fs').existsSync(PAGINA_LAUNCHER) && 'no launcher page in dist/launcher' }, async () => {
  for (const lingua of ['en', 'es', 'ru']) {
    const p = await pagina('/t/cadeia.html', { armazenado: { ov_idioma: lingua } });
    const faltam = await p.evaluate(async ([lingua]) => {
      for (const c of ['en', 'es', 'ru']) {
        await new Promise((ok, erro) => {
          const s = document.createElement('script');
          s.src = `/launcher/idioma-${c}.js`;
          s.onload = ok;
          s.onerror = erro;
          document.head.appendChild(s);
        });
      }
      OVIdioma.definir('pt');
      OVIdioma.definir(lingua);
      const fonte = await (await fetch('/launcher/index.html')).text();
      const doc = new DOMParser().parseFromString(fonte, 'text/html');
      const textos = new Set();
      const fora = (el) => el.closest('script, style, textarea, noscript, [data-sem-traducao], [contenteditable=""], [contenteditable="true"]');
      const andar = doc.createTreeWalker(doc.documentElement, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
      for (let n = andar.currentNode; n; n = andar.nextNode()) {
        if (n.nodeType === 3) {
          if (n.parentElement && !fora(n.parentElement) && /\p{L}/u.test(n.data)) textos.add(n.data.trim());
          continue;
        }
        if (fora(n)) continue;
        for (const a of ['title', 'placeholder', 'aria-label', 'data-dica', 'data-dica-titulo']) {
          if (n.getAttribute(a)) textos.add(n.getAttribute(a));
        }
        if (n.localName === 'input' && /^(button|submit|reset)$/i.test(n.type) && n.getAttribute('value')) textos.add(n.getAttribute('value'));
      }
      return [...textos].filter((t) => OVIdioma.t(t) === t);
    }, [lingua]);
    assert.deepEqual(faltam.filter((t) => !FICAM.includes(t) && !IGUAIS[lingua].includes(t)), [], `${lingua}: texts without an entry`);
    await p.fecharTudo();
  }
});

// The official site is a build setting, and so is the host its button's hint names: pages staged
// for another site carry that host's entry in every dictionary. The host is the one the page
// derives (lower case, international names in their ASCII form, the port kept).
test('pages staged for another official site translate the hint that names it', async () => {
  const fs = require('fs');
  const os = require('os');
  const path = require('path');
  const { execFileSync } = require('child_process');
  const pasta = fs.mkdtempSync(path.join(os.tmpdir(), 'orvalda-site-'));
  execFileSync('bash', [path.join(__dirname, '..', '..', 'ferramentas', 'paginas', 'preparar.sh'), pasta,
    'https://jogo.teste/', 'https://Sítio.Teste:8443/entrada'], { stdio: 'inherit' });
  const outro = await servir(path.join(pasta, 'launcher'));
  const host = 'xn--stio-vpa.teste:8443';
  const esperado = {
    pt: `Abre ${host} no navegador`,
    en: `Opens ${host} in the browser`,
    es: `Abre ${host} en el navegador`,
    ru: `Открывает ${host} в браузере`,
  };
  try {
    for (const [lingua, dica] of Object.entries(esperado)) {
      const p = await abrir(browser, { armazenado: { ov_idioma: lingua } });
      await p.goto(`${outro.url}/launcher/index.html?softgpu=1`);
      const ler = () => p.evaluate(() => [document.documentElement.lang, document.querySelector('#siteOficial').dataset.dica]);
      await p.waitForFunction((d) => document.querySelector('#siteOficial').dataset.dica === d, dica, { timeout: 10000 }).catch(() => {});
      assert.deepEqual(await ler(), [{ pt: 'pt-BR' }[lingua] || lingua, dica], lingua);
      await p.fecharTudo();
    }
  } finally {
    await outro.fechar();
    fs.rmSync(pasta, { recursive: true, force: true });
  }
});
