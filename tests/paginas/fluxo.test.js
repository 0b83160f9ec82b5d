// The launcher flow in a real browser: version check, self-update decision, client update
// screens, failure screens, release notes, footer and number formats, preview and simulator.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { ambiente, chamadas, comandosPadrao, estadoDaTela, notasDaTela, responderJson } = require('./apoio');

const MIB = 1048576;
let amb;
before(async () => { amb = await ambiente(); });
after(async () => { await amb.fechar(); });

const esperarTela = (p, nome) => p.waitForFunction((n) => document.body.classList.contains(`est-${n}`), nome);
const emitir = (p, payload) => p.evaluate((v) => window.__emitir('atualizacao', v), payload);
describe('client update screens', () => {
  test('each progress value is painted as its phase says', async () => {
    amb.responderVersao(amb.versao());
    const p = await amb.abrir({ roteiro: { comandos: comandosPadrao({ atualizar: { pendente: true } }) } });
    await p.waitForFunction(() => window.__chamadas.some((c) => c.nome === 'atualizar'));
    assert.equal((await estadoDaTela(p)).estado, 'Lendo o manifesto');
    const casos = [
      [{ fase: 'conferindo', feitos: 128, total: 512, arquivo: 'prototipo/a.js' },
        { classe: 'est-conferindo', estado: 'Conferindo o que já tem', barraTxt: '128 de 512 arquivos', pct: '', largura: '25%', valor: '25', arquivo: 'prototipo/a.js' }],
      [{ fase: 'conferindo', feitos: 0 },
        { estado: 'Conferindo o que já tem', barraTxt: '', largura: '0%' }],
      [{ fase: 'conferindo', feitos: 1, total: 1 }, { barraTxt: '1 de 1 arquivo' }],
      [{ fase: 'baixando', feitos: 2, total: 2500, bytesFeitos: 1.5 * MIB, bytesTotal: 6 * MIB, arquivo: 'entrar/index.html' },
        { classe: 'est-atualizando', estado: 'Atualizando 2 de 2.500 arquivos', barraTxt: '1,5 de 6,0 MB', pct: '25%', largura: '25%', arquivo: 'entrar/index.html', mb: '2.498 por baixar' }],
      [{ fase: 'baixando', feitos: 1, total: 4 }, { estado: 'Atualizando 1 de 4 arquivos', barraTxt: '', largura: '25%', mb: '3 por baixar', arquivo: '' }],
      [{ fase: 'baixando', feitos: 0, total: 1 }, { estado: 'Atualizando 0 de 1 arquivo' }],
      [{ fase: 'limpando', removidos: 1 }, { classe: 'est-atualizando', estado: 'Limpando 1 arquivo antigo', barraTxt: '', largura: '100%', pct: '100%' }],
      [{ fase: 'limpando', removidos: 3 }, { estado: 'Limpando 3 arquivos antigos' }],
      [{ fase: 'launcher', bytesFeitos: 3 * MIB }, { estado: 'Atualizando o launcher', barraTxt: '3,0 MB', largura: '20%', pct: '20%', arquivo: 'Orvalda-setup.exe' }],
      [{ fase: 'launcher', bytesFeitos: 20 * MIB }, { largura: '95%' }],
      [{ fase: 'launcher', bytesFeitos: MIB, bytesTotal: 4 * MIB, versao: '0.4.0' }, { estado: 'Atualizando o launcher para 0.4.0', barraTxt: '1,0 de 4,0 MB', largura: '25%' }],
      [{ fase: 'desconhecida' }, { estado: 'Atualizando o launcher para 0.4.0' }],
      [{ semFase: true }, { estado: 'Atualizando o launcher para 0.4.0' }],
      [{ fase: 'pronto', baixados: 0, versao: '0.3.1' },
        { classe: 'est-pronto', estado: 'Tudo em dia', barraTxt: 'nada para baixar', pct: '100%', iniciar: true, versoes: 'launcher 0.3.801 · cliente 0.3.1 · servidor 0.3.1' }],
      [{ fase: 'pronto', baixados: 1, bytesBaixados: MIB / 2 }, { barraTxt: '1 arquivo novo, 0,5 MB' }],
      [{ fase: 'erro', mensagem: '' }, { classe: 'est-erro', estado: 'Não deu para atualizar', detalhe: 'erro sem mensagem', iniciar: false, tentar: true, baixar: false, barra: false }],
    ];
    for (const [payload, esperado] of casos) {
      await emitir(p, payload);
      const tela = await estadoDaTela(p);
      for (const [k, v] of Object.entries(esperado)) assert.equal(tela[k], v, `${JSON.stringify(payload)}: ${k}`);
    }
    assert.deepEqual(p.errosScript, []);
    await p.context().close();
  });

  test('a full update reaches "Tudo em dia" and the footer shows the version written to disk', async () => {
    amb.responderVersao(amb.versao());
    const instalado = { instalado: true, versao: '0.3.1', arquivos: 512, notas: [] };
    const p = await amb.abrir({ roteiro: { comandos: comandosPadrao({
      versao_cliente: [{ valor: { instalado: false, versao: '' } }, { valor: instalado }],
      atualizar: { eventos: [{ fase: 'manifesto' }, { fase: 'conferindo', feitos: 512, total: 512 },
        { fase: 'baixando', feitos: 512, total: 512, bytesFeitos: 231.8 * MIB, bytesTotal: 231.8 * MIB },
        { fase: 'limpando', removidos: 2 },
        { fase: 'pronto', versao: '0.3.1', baixados: 512, bytesBaixados: 231.8 * MIB }],
      valor: { versao: '0.3.1', baixados: 512, bytesBaixados: 231.8 * MIB } },
    }) } });
    await esperarTela(p, 'pronto');
    await p.waitForFunction(() => /cliente 0\.3\.1/.test(document.getElementById('versoes').textContent));
    const tela = await estadoDaTela(p);
    assert.equal(tela.barraTxt, '512 arquivos novos, 231,8 MB');
    assert.equal(tela.iniciar, true);
    const atualizar = (await chamadas(p, 'atualizar'))[0].args;
    assert.deepEqual(atualizar, { manifestoUrl: `${amb.servico.raiz}cliente/manifesto.json`, baseUrl: `${amb.servico.raiz}cliente/` });
    const nomes = (await chamadas(p)).map((c) => c.nome);
    assert.ok(nomes.indexOf('listen') < nomes.indexOf('atualizar'), 'subscribed before the update');
    assert.equal(nomes.filter((n) => n === 'listen').length, 1);
    await p.context().close();
  });

  test('an answer that comes before its pronto event gives one "Tudo em dia"', async () => {
    amb.responderVersao(amb.versao());
    const p = await amb.abrir({ roteiro: { comandos: comandosPadrao({
      atualizar: { valor: { versao: '0.3.1', baixados: 3, bytesBaixados: 3 * MIB } },
    }) } });
    await esperarTela(p, 'pronto');
    assert.equal((await estadoDaTela(p)).barraTxt, '3 arquivos novos, 3,0 MB');
    await emitir(p, { fase: 'pronto', versao: '0.3.1', baixados: 3, bytesBaixados: 3 * MIB });
    const tela = await estadoDaTela(p);
    assert.equal(tela.classe, 'est-pronto');
    assert.equal(tela.barraTxt, '3 arquivos novos, 3,0 MB');
    await p.context().close();
  });

  test('an erro event and the rejection carrying it show "Não deu para atualizar"; "Tentar de novo" checks again', async () => {
    amb.responderVersao(amb.versao());
    const msg = 'não consegui baixar prototipo/a.js (3 tentativas)';
    const p = await amb.abrir({
      armazenamento: { ov_api_base: 'http://antigo.example/' },
      roteiro: { comandos: comandosPadrao({
        atualizar: [{ eventos: [{ fase: 'erro', mensagem: msg }], erro: msg }, { valor: { versao: '0.3.1' } }],
      }) },
    });
    await esperarTela(p, 'erro');
    let tela = await estadoDaTela(p);
    assert.equal(tela.estado, 'Não deu para atualizar');
    assert.equal(tela.detalhe, msg);
    assert.equal(await p.evaluate(() => localStorage.getItem('ov_api_base')), null);
    const pedidos = amb.servico.pedidos.length;
    await p.click('#tentar');
    await esperarTela(p, 'pronto');
    tela = await estadoDaTela(p);
    assert.equal(tela.detalhe, '');
    assert.equal(amb.servico.pedidos.length, pedidos + 1);
    assert.equal((await chamadas(p, 'versao_launcher')).length, 1, 'the launcher version is reused');
    await p.context().close();
  });

  test('the check runs until its notes have settled: "Tentar de novo" before that does nothing', async () => {
    amb.responderVersao(amb.versao());
    const msg = 'não consegui baixar prototipo/a.js (3 tentativas)';
    const p = await amb.abrir({ roteiro: { comandos: comandosPadrao({
      notas_servidor: { pendente: true },
      atualizar: [{ erro: msg }, { valor: { versao: '0.3.1' } }],
    }) } });
    await esperarTela(p, 'erro');
    const pedidos = amb.servico.pedidos.length;
    await p.click('#tentar');
    await p.waitForTimeout(300);
    assert.equal(amb.servico.pedidos.length, pedidos, 'no second check while the notes are pending');
    assert.equal((await chamadas(p, 'atualizar')).length, 1);
    await p.evaluate(() => window.__responder('notas_servidor', 'ok', { instalado: true, versao: '0.3.1', notas: [] }));
    await p.click('#tentar');
    await esperarTela(p, 'pronto');
    assert.equal(amb.servico.pedidos.length, pedidos + 1);
    await p.context().close();
  });

  test('a reply without manifesto: no notes asked for, and the rejected update is shown', async () => {
    amb.responderVersao(amb.versao({ manifesto: undefined, nota: 'Nota do serviço.' }));
    const p = await amb.abrir({ roteiro: { comandos: comandosPadrao({
      atualizar: { erro: "invalid args `manifestoUrl` for command `atualizar`" },
    }) } });
    await esperarTela(p, 'erro');
    assert.equal((await chamadas(p, 'notas_servidor')).length, 0);
    assert.deepEqual((await chamadas(p, 'atualizar'))[0].args, { baseUrl: `${amb.servico.raiz}cliente/` });
    assert.equal((await estadoDaTela(p)).detalhe, "invalid args `manifestoUrl` for command `atualizar`");
    assert.deepEqual(await notasDaTela(p), ['versão 0.3.1Nota do serviço.']);
    await p.context().close();
  });
});

describe('version check', () => {
  const falhas = [
    ['status 500 with ok false', (req, res) => responderJson(res, 500, { ok: false, numero: '0.3.1' }), '(resposta inválida)'],
    ['no numero', (req, res) => responderJson(res, 200, { ok: true }), '(resposta inválida)'],
    ['ok missing', (req, res) => responderJson(res, 200, { numero: '0.3.1' }), '(resposta inválida)'],
    ['a JSON array', (req, res) => responderJson(res, 200, '[1]'), '(resposta inválida)'],
    ['a body that is not JSON', (req, res) => responderJson(res, 200, '<html>'), 'JSON'],
    ['the connection cut', (req) => req.socket.destroy(), '(Failed to fetch)'],
  ];
  test('"Servidor fora do ar" names the reason; "Tentar de novo" runs the whole check again', async () => {
    amb.servico.responder = falhas[0][1];
    const p = await amb.abrir({ roteiro: { comandos: comandosPadrao() } });
    for (const [i, [nome, responder, motivo]] of falhas.entries()) {
      amb.servico.responder = responder;
      if (i > 0) await p.click('#tentar');
      await esperarTela(p, 'erro');
      const tela = await estadoDaTela(p);
      assert.equal(tela.estado, 'Servidor fora do ar', nome);
      assert.ok(tela.detalhe.startsWith(`Não consegui falar com 127.0.0.1:${amb.servico.porta} (`), tela.detalhe);
      assert.ok(tela.detalhe.includes(motivo), `${nome}: ${tela.detalhe}`);
      assert.ok(tela.detalhe.endsWith('). Confira a sua internet e tente de novo. Se ela está boa, o servidor deve estar fora do ar agora.'));
      assert.equal(tela.tentar, true);
    }
    assert.equal((await chamadas(p, 'atualizar')).length, 0);
    amb.responderVersao(amb.versao());
    await p.click('#tentar');
    await esperarTela(p, 'pronto');
    await p.context().close();
  });

  test('the request bypasses the cache; 6 s of silence aborts it, a slow body after the headers does not', async () => {
    const abertos = [];
    let n = 0;
    amb.servico.responder = (req, res) => {
      abertos.push(res);
      if (n++ === 0) return; // says nothing at all
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.write('{"ok":true,');
      setTimeout(() => res.end('"numero":"0.3.1"}'), 7000);
    };
    const mudo = await amb.abrir({ roteiro: { comandos: comandosPadrao() } });
    await mudo.waitForFunction(() => document.getElementById('barraTxt').textContent !== '');
    const lento = await amb.abrir({ roteiro: { comandos: comandosPadrao() } });
    await esperarTela(mudo, 'erro');
    assert.ok((await estadoDaTela(mudo)).detalhe.includes('(demorou demais para responder)'));
    await lento.waitForFunction(() => document.body.classList.contains('est-pronto'), null, { timeout: 12000 });
    const pedido = amb.servico.pedidos[amb.servico.pedidos.length - 1];
    assert.equal(pedido.url, '/servidor/api/versao.php');
    assert.equal(pedido.headers['cache-control'], 'no-cache');
    abertos.forEach((r) => r.destroy());
    await mudo.context().close();
    await lento.context().close();
  });

  test('server down with a client installed: footer and notes come from the installed copy', async () => {
    amb.servico.responder = (req) => req.socket.destroy();
    const p = await amb.abrir({ roteiro: { comandos: comandosPadrao({
      versao_cliente: { valor: { instalado: true, versao: '0.3.0', arquivos: 10,
        notas: [{ versao: '0.3.0', data: '2026-01-02', nota: 'Nota instalada.' }] } },
    }) } });
    await esperarTela(p, 'erro');
    await p.waitForFunction(() => document.querySelector('#notas .cabNota'));
    assert.deepEqual(await notasDaTela(p), ['versão 0.3.0Nota instalada.']);
    assert.equal((await estadoDaTela(p)).versoes, 'launcher 0.3.801 · cliente 0.3.0 · servidor ?');
    await p.context().close();
  });
});

describe('self-update decision', () => {
  // [name, launcher version, reply fields, stored attempts, outcome]
  const casos = [
    ['same version: no self-update', '0.3.801', {}, null, { cliente: true }],
    ['0.3.801 is above 0.3.9', '0.3.801', { launcher_atual: '0.3.9' }, null, { cliente: true }],
    ['0.3 equals 0.3.0', '0.3', { launcher_atual: '0.3.0', launcher_minimo: '0.3.0' }, null, { cliente: true }],
    ['a fourth part is ignored', '0.3.801.9', { launcher_atual: '0.3.801', launcher_minimo: '0.3.801' }, null, { cliente: true }],
    ['two attempts made: goes on with this launcher', '0.3.801', { launcher_atual: '0.4.0' }, '0.4.0|2', { cliente: true, tentou: '0.4.0|2' }],
    ['two attempts made and below the minimum', '0.3.801', { launcher_atual: '0.4.0', launcher_minimo: '0.4.0' }, '0.4.0|2',
      { velho: 'Este launcher é o 0.3.801 e o servidor pede pelo menos o 0.4.0. Baixe o novo, instale por cima e abra de novo.' }],
    ['a newer target starts counting again', '0.3.801', { launcher_atual: '0.4.1' }, '0.4.0|2', { tentativa: '0.4.1|1' }],
    ['a count that is not a number counts as 0', '0.3.801', { launcher_atual: '0.4.0' }, '0.4.0|x', { tentativa: '0.4.0|1' }],
    ['no installer address: no attempt', '0.3.801', { launcher_minimo: '0.4.0', baixar: '' }, null,
      { velho: 'Este launcher é o 0.3.801 e o servidor pede pelo menos o 0.4.0. Baixe o novo, instale por cima e abra de novo.', link: 'Peça o instalador novo ao Olmar' }],
  ];
  for (const [nome, versao, campos, tentou, esperado] of casos) {
    test(nome, async () => {
      amb.responderVersao(amb.versao(campos));
      const p = await amb.abrir({
        armazenamento: tentou ? { ov_launcher_tentou: tentou } : {},
        roteiro: { comandos: comandosPadrao({ versao_launcher: { valor: versao }, atualizar_launcher: { pendente: true } }) },
      });
      if (esperado.cliente) {
        await esperarTela(p, 'pronto');
        assert.equal((await chamadas(p, 'atualizar_launcher')).length, 0);
      }
      if (esperado.velho) {
        await esperarTela(p, 'launcher-velho');
        const tela = await estadoDaTela(p);
        assert.equal(tela.estado, 'Launcher desatualizado');
        assert.equal(tela.detalhe, esperado.velho);
        assert.deepEqual([tela.tentar, tela.baixar], [false, true]);
        assert.equal((await chamadas(p, 'atualizar')).length, 0);
        if (esperado.link) {
          assert.equal(await p.textContent('#baixarLink'), esperado.link);
          await p.click('#baixarLink');
          assert.equal((await chamadas(p, 'abrir_no_navegador')).length, 0);
          assert.equal(new URL(p.url()).hash, '');
        }
      }
      if (esperado.tentativa) {
        await p.waitForFunction(() => window.__chamadas.some((c) => c.nome === 'atualizar_launcher'));
        assert.equal(await p.evaluate(() => localStorage.getItem('ov_launcher_tentou')), esperado.tentativa);
      }
      if (esperado.tentou) assert.equal(await p.evaluate(() => localStorage.getItem('ov_launcher_tentou')), esperado.tentou);
      await p.context().close();
    });
  }

  test('a failed attempt below the minimum: counted, noted, and named on the old-launcher screen', async () => {
    amb.responderVersao(amb.versao({ launcher_atual: '0.4.0', launcher_minimo: '0.4.0' }));
    const msg = 'a assinatura do instalador não confere';
    const p = await amb.abrir({ roteiro: { comandos: comandosPadrao({ atualizar_launcher: { erro: msg } }) } });
    await esperarTela(p, 'launcher-velho');
    const tela = await estadoDaTela(p);
    assert.ok(tela.detalhe.endsWith(` A atualização sozinha não deu certo: ${msg}.`), tela.detalhe);
    assert.equal(await p.evaluate(() => localStorage.getItem('ov_launcher_tentou')), '0.4.0|1');
    assert.ok((await notasDaTela(p)).includes(`launchera atualização sozinha falhou: ${msg}`));
    assert.deepEqual((await chamadas(p, 'atualizar_launcher'))[0].args, { url: `${amb.servico.raiz}cliente/Orvalda-setup.exe` });
    await p.click('#baixarLink');
    await p.waitForFunction(() => window.__chamadas.some((c) => c.nome === 'abrir_no_navegador'));
    assert.deepEqual((await chamadas(p, 'abrir_no_navegador'))[0].args, { url: `${amb.servico.raiz}cliente/Orvalda-setup.exe` });
    await p.context().close();
  });

  test('a failed attempt above the minimum goes on with the client update', async () => {
    amb.responderVersao(amb.versao({ launcher_atual: '0.4.0' }));
    const p = await amb.abrir({ roteiro: { comandos: comandosPadrao({ atualizar_launcher: { erro: 'sem rede' } }) } });
    await esperarTela(p, 'pronto');
    assert.equal((await chamadas(p, 'atualizar')).length, 1);
    await p.context().close();
  });

  test('a started installer shows "Instalando o launcher novo" and nothing more happens', async () => {
    amb.responderVersao(amb.versao({ launcher_atual: '0.4.0' }));
    const p = await amb.abrir({ roteiro: { comandos: comandosPadrao({ atualizar_launcher: { atraso: 200, valor: null } }) } });
    await p.waitForFunction(() => document.getElementById('estado').textContent === 'Instalando o launcher novo');
    const tela = await estadoDaTela(p);
    assert.deepEqual([tela.classe, tela.barraTxt, tela.largura], ['est-atualizando', 'ele fecha e abre de novo sozinho', '100%']);
    assert.equal((await chamadas(p, 'atualizar')).length, 0);
    await p.context().close();
  });
});

describe('release notes', () => {
  const nota = (versao, texto, extra) => Object.assign({ versao, data: '', nota: texto }, extra);

  test('only the first four entries count; repeated headers and empty texts are skipped', async () => {
    amb.responderVersao(amb.versao());
    const p = await amb.abrir({ roteiro: { comandos: comandosPadrao({ notas_servidor: { valor: { versao: '0.3.1', notas: [
      nota('0.3.1', 'um'), nota('0.3.1', 'repetida'), nota('0.2.9', '  '), nota('0.2.8', 'quatro'), nota('0.2.7', 'cinco'), nota('0.2.6', 'seis'),
    ] } } }) } });
    await p.waitForFunction(() => document.querySelectorAll('#notas .cabNota').length === 2);
    assert.deepEqual(await notasDaTela(p), ['versão 0.3.1um', 'versão 0.2.8quatro']);
    await p.context().close();
  });

  test('lines become paragraphs and outside text stays text', async () => {
    amb.responderVersao(amb.versao({ manifesto: '' }));
    const p = await amb.abrir({ roteiro: { comandos: comandosPadrao() } });
    await p.waitForFunction(() => window.OVLauncher);
    await p.evaluate(() => window.OVLauncher.anotar('versão 9', 'a\n\n\nb\r\n<b>c</b> & "d"\n'));
    assert.deepEqual(await notasDaTela(p), ['versão 9a', 'b', '<b>c</b> & "d"']);
    assert.equal(await p.$$eval('#notas b', (b) => b.length), 0);
    assert.equal(await p.$$eval('#notas p:first-child .cabNota', (c) => c.length), 1);
    await p.context().close();
  });

  test('service note replaced by the manifest note of the same version, in the chosen language', async () => {
    amb.responderVersao(amb.versao({ nota: 'nota do serviço' }));
    const p = await amb.abrir({ idioma: 'en', roteiro: { comandos: comandosPadrao({
      notas_servidor: { atraso: 300, valor: { versao: '0.3.1', notas: [nota('0.3.1', 'base', { en: 'english' })] } },
    }) } });
    await p.waitForFunction(() => /english/.test(document.getElementById('notas').textContent));
    assert.deepEqual(await notasDaTela(p), ['version 0.3.1english']);
    await p.context().close();
  });

  // [language, entry fields beyond nota, expected text]
  const linguas = [
    ['en', { en: '' }, 'base'], ['en', { en: 'english' }, 'english'], ['es', { es: '', en: 'english' }, 'english'],
    ['es', { es: '', en: '' }, 'base'], ['ru', { ru: 'русский', en: 'english' }, 'русский'], ['pt', { en: 'english' }, 'base'],
    ['xx', { en: 'english' }, 'base'],
  ];
  test('the text of an entry follows the language, with English and then the Portuguese note as fallbacks', async () => {
    amb.responderVersao(amb.versao({ manifesto: '' }));
    const p = await amb.abrir({ idioma: 'pt', roteiro: { comandos: comandosPadrao() } });
    await esperarTela(p, 'pronto');
    for (const [i, [lingua, campos, esperado]] of linguas.entries()) {
      const obtido = await p.evaluate(([l, entrada]) => {
        window.OVIdioma.atual = l;
        window.OVLauncher.mostrarNotas({ versao: '0.3.1', notas: [entrada] });
        const ps = document.querySelectorAll('#notas p');
        return ps[ps.length - 1].textContent;
      }, [lingua, Object.assign({ versao: `1.${i}` }, Object.fromEntries(Object.entries(Object.assign({ nota: 'base' }, campos))
        .map(([k, v]) => [k, v ? `${v}${i}` : v])))]);
      const cab = { en: 'version', es: 'versión', ru: 'версия' }[lingua] || 'versão';
      assert.equal(obtido, `${cab} 1.${i}${esperado}${i}`, `${lingua} ${JSON.stringify(campos)}`);
    }
    await p.context().close();
  });

  test('a rejected notes request shows the notes-failed text only while the box has no block', async () => {
    amb.responderVersao(amb.versao());
    const p = await amb.abrir({ roteiro: { comandos: comandosPadrao({ notas_servidor: { erro: 'o manifesto não existe no servidor' } }) } });
    await p.waitForFunction(() => /Não consegui ler/.test(document.getElementById('notas').textContent));
    assert.deepEqual(await notasDaTela(p), ['Não consegui ler as notas desta versão. o manifesto não existe no servidor']);
    await p.context().close();
    amb.responderVersao(amb.versao({ nota: 'nota do serviço' }));
    const q = await amb.abrir({ roteiro: { comandos: comandosPadrao({ notas_servidor: { erro: 'falhou' } }) } });
    await esperarTela(q, 'pronto');
    await q.waitForFunction(() => window.__chamadas.some((c) => c.nome === 'notas_servidor'));
    assert.deepEqual(await notasDaTela(q), ['versão 0.3.1nota do serviço']);
    await q.context().close();
  });

  test('a summary without notes leaves "Nada anotado nesta versão."', async () => {
    amb.responderVersao(amb.versao());
    const p = await amb.abrir({ roteiro: { comandos: comandosPadrao() } });
    await p.waitForFunction(() => /Nada anotado/.test(document.getElementById('notas').textContent));
    assert.deepEqual(await notasDaTela(p), ['Nada anotado nesta versão.']);
    await p.context().close();
  });
});

describe('numbers in English', () => {
  test('decimal point and thousands comma when the engine is on in English', async () => {
    amb.responderVersao(amb.versao());
    const p = await amb.abrir({ idioma: 'en', roteiro: { comandos: comandosPadrao({ atualizar: { pendente: true } }) } });
    await p.waitForFunction(() => window.OVLauncher);
    await p.evaluate(() => window.OVLauncher.aplicar({ fase: 'baixando', feitos: 2500, total: 3000, bytesFeitos: 1.5 * 1048576, bytesTotal: 3 * 1048576 }));
    const tela = await estadoDaTela(p);
    assert.equal(tela.estado, 'Atualizando 2,500 de 3,000 arquivos');
    assert.equal(tela.barraTxt, '1.5 de 3.0 MB');
    assert.equal(await p.evaluate(() => window.OVLauncher.mb(-5)), '0.0');
    await p.context().close();
  });
});

describe('browser preview', () => {
  test('without the shell: preview footer, notes read by the page, "Iniciar" goes beside the launcher folder', async () => {
    const manifesto = { versao: '0.3.1', nota: 'Nota do manifesto.', notas: [{ versao: '0.3.0', data: '', nota: 'Anterior.' }] };
    amb.servico.responder = (req, res) => responderJson(res, 200, req.url.includes('manifesto')
      ? manifesto : amb.versao({ launcher_minimo: '0.2.0' }));
    const p = await amb.abrir({});
    await esperarTela(p, 'pronto');
    await p.waitForFunction(() => document.querySelectorAll('#notas .cabNota').length === 2);
    assert.deepEqual(await notasDaTela(p), ['versão 0.3.1Nota do manifesto.', 'versão 0.3.0Anterior.']);
    const tela = await estadoDaTela(p);
    assert.equal(tela.versoes, 'launcher 0.3.0 (prévia) · cliente 0.3.1 · servidor 0.3.1');
    assert.equal(tela.pasta, 'prévia no navegador, sem pasta local');
    await p.click('#iniciar');
    await p.waitForURL(/entrar\/index\.html/);
    const destino = new URL(p.destinos[0]);
    assert.equal(destino.pathname, '/entrar/index.html');
    assert.equal(destino.search, `?api=${encodeURIComponent(`${amb.servico.raiz}servidor/api/`)}&som=1&vol=100&res=1280x800&idioma=pt`);
    await p.context().close();
  });

  test('without the shell, a launcher below the minimum gets the old-launcher screen', async () => {
    amb.responderVersao(amb.versao({ launcher_minimo: '0.4.0' }));
    const p = await amb.abrir({});
    await esperarTela(p, 'launcher-velho');
    assert.ok((await estadoDaTela(p)).detalhe.startsWith('Este launcher é o 0.3.0 e o servidor pede pelo menos o 0.4.0.'));
    await p.context().close();
  });

  // [simular, final screen, a text the screen must show]
  const simulacoes = [
    ['fora', 'erro', 'Failed to fetch'],
    ['velho', 'atualizando', 'Instalando o launcher novo'],
    ['auto', 'atualizando', 'Instalando o launcher novo'],
    ['erro', 'erro', '(3 tentativas)'],
    ['pronto', 'pronto', 'nada para baixar'],
    ['sim', 'pronto', '512 arquivos novos, 231,8 MB'],
  ];
  for (const [simular, tela, texto] of simulacoes) {
    test(`simulator "${simular}"`, async () => {
      const p = await amb.abrir({ consulta: `?simular=${simular}&dura=1000` });
      await p.waitForFunction(([c, t]) => document.body.classList.contains(`est-${c}`) && document.querySelector('.faixa').textContent.includes(t), [tela, texto], { timeout: 8000 });
      assert.equal(await p.evaluate(() => window.OVLauncher.simulando), true);
      assert.equal((await estadoDaTela(p)).pasta, 'C:\\Users\\voce\\AppData\\Roaming\\com.orvalda.jogo\\cliente');
      assert.equal(amb.servico.pedidos.filter((r) => r.url.includes('versao.php') && r.headers.referer?.includes('simular')).length, 0);
      await p.context().close();
    });
  }
});
