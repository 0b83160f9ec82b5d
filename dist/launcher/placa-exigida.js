// The graphics-card check, run once while the page's head is parsed. The game draws with
// WebGL; inside the launcher it must have a hardware-accelerated context, in a plain browser
// any WebGL context will do. When the check fails, the rest of the page is cut off before it
// exists (no form, no launcher flow, no command call) and OV.SemPlaca shows why.
// Publishes OV.Placa { placa, software, ok }, unless a test switch turns the check off.
(function () {
  'use strict';

  var w = window;
  var d = w.document;
  var OV = w.OV = w.OV || {};

  var POR_SOFTWARE = ['swiftshader', 'software', 'basic render', 'llvmpipe', 'microsoft basic'];
  var HOST_SHELL = 'app.orvalda.localhost';
  var ESQUEMA_SHELL = 'orvalda:';

  var busca = String(w.location.search || '');
  var href = String(w.location.href || '');

  // The query holds `texto` right after "?" or "&" (so "softgpu=10" counts as "softgpu=1").
  function naBusca(texto) {
    return busca.indexOf('?' + texto) >= 0 || busca.indexOf('&' + texto) >= 0;
  }

  function checagemDesligada() {
    var pediuSem = naBusca('softgpu=1') || w.__SOFTGPU === true || w.navigator.webdriver === true;
    return pediuSem && !naBusca('exigirgpu=1');
  }

  function dentroDoLauncher() {
    if (typeof w.__ORVALDA__ !== 'undefined') return true;
    if (naBusca('api=')) return true;
    if (href.indexOf(ESQUEMA_SHELL) === 0 || href.indexOf(HOST_SHELL) >= 0) return true;
    return w.location.hostname === '127.0.0.1' && w.location.port === '8177';
  }

  function porSoftware(nome) {
    var n = nome.toLowerCase();
    for (var i = 0; i < POR_SOFTWARE.length; i++) if (n.indexOf(POR_SOFTWARE[i]) >= 0) return true;
    return false;
  }

  function pedirContexto(opcoes) {
    var tela = d.createElement('canvas');
    return tela.getContext('webgl2', opcoes) || tela.getContext('webgl', opcoes);
  }

  // Answers { contexto, placa }; any exception counts as no context.
  function sondar(noLauncher) {
    var gl = null;
    try {
      gl = pedirContexto({ powerPreference: 'high-performance', failIfMajorPerformanceCaveat: true });
      if (!gl && !noLauncher) gl = pedirContexto({ powerPreference: 'high-performance' });
      if (!gl) return { contexto: false, placa: '' };
      var info = gl.getExtension('WEBGL_debug_renderer_info');
      var nome = info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : gl.getParameter(gl.RENDERER);
      var perder = gl.getExtension('WEBGL_lose_context');
      if (perder) perder.loseContext();
      return { contexto: true, placa: nome == null ? '' : String(nome) };
    } catch (e) {
      return { contexto: false, placa: '' };
    }
  }

  if (checagemDesligada()) return;

  var noLauncher = dentroDoLauncher();
  var r = sondar(noLauncher);
  var software = !r.contexto || porSoftware(r.placa);
  var ok = noLauncher ? !software : r.contexto;
  OV.Placa = { placa: r.placa, software: software, ok: ok };
  if (ok) return;

  // From here on the parser takes the rest of the page's source as the hidden text of one
  // element. `hidden` keeps it hidden where the security policy refuses the style attribute.
  try {
    d.write('<body><plaintext style="display:none" hidden>');
  } catch (e) { /* the screen still comes and covers whatever is parsed behind it */ }
  if (!d.body) d.documentElement.appendChild(d.createElement('body'));
  if (OV.SemPlaca && typeof OV.SemPlaca.bloquear === 'function') {
    OV.SemPlaca.bloquear({ placa: r.placa, contexto: r.contexto, noLauncher: noLauncher });
  }
})();
