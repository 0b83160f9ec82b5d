// Session-token restore. The player's token lives in a file of the data folder; during a run it
// passes only through the per-run storage, so that the credential never stays in the web view's
// durable storage. At every load the token is copied from the file into the per-run storage, and
// a token that an older launcher kept in local storage is moved into the file, once.
//
// Publishes OVSessaoNativa = { pronta }, a promise of the token in force for this run (or null).
// It always resolves: a disk failure or a broken token never keeps the player from the game.
(function () {
  'use strict';

  var CHAVE = 'ov_token';

  function guardado(area) {
    try { return window[area]; } catch (e) { return null; }
  }
  function ler(area) {
    try {
      var v = guardado(area).getItem(CHAVE);
      return typeof v === 'string' && v !== '' ? v : null;
    } catch (e) { return null; }
  }
  function gravar(area, valor) {
    try { guardado(area).setItem(CHAVE, valor); } catch (e) { /* a failed write is skipped */ }
  }
  function apagar(area) {
    try { guardado(area).removeItem(CHAVE); } catch (e) { /* a failed delete is skipped */ }
  }
  function porRodada(token) {
    if (token) gravar('sessionStorage', token); else apagar('sessionStorage');
  }

  // Only the launcher's own page origin holds the commands; anywhere else nothing is touched.
  var empacotado = location.protocol === 'orvalda:' || location.hostname === 'app.orvalda.localhost';
  var casca = window.__ORVALDA__;
  var invocar = casca && casca.core && typeof casca.core.invoke === 'function'
    ? function (nome, args) { return casca.core.invoke(nome, args); }
    : null;

  var pronta;
  if (!empacotado || !invocar) {
    pronta = Promise.resolve(null);
  } else {
    pronta = Promise.resolve()
      .then(function () { return invocar('sessao_ler', {}); })
      .then(function (doArquivo) {
        if (typeof doArquivo === 'string' && doArquivo !== '') {
          porRodada(doArquivo);
          apagar('localStorage');
          return doArquivo;
        }
        var antigo = ler('localStorage');
        if (!antigo) {
          porRodada(null);
          return null;
        }
        return invocar('sessao_gravar', { token: antigo }).then(function () {
          porRodada(antigo);
          apagar('localStorage');
          return antigo;
        });
      })
      .catch(function (falha) {
        // The legacy token stays in local storage, so the next load tries the move again.
        var antigo = ler('localStorage');
        porRodada(antigo);
        try { console.warn('A sessão persistente não pôde ser restaurada.', falha); } catch (e) { /* no console */ }
        return antigo;
      });
  }

  window.OVSessaoNativa = { pronta: pronta };
})();
