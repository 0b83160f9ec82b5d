// Stand-in launcher page: asks the native side for the launcher's version and shows the answer
// (or the rejection), which proves the page, the bridge and the router end to end.
(function () {
  var saida = document.getElementById("versao");
  var ponte = window.__ORVALDA__;
  if (!ponte) { saida.textContent = "sem ponte com o launcher"; return; }
  ponte.core.invoke("versao_launcher", {}).then(
    function (versao) { saida.textContent = versao; },
    function (erro) { saida.textContent = "erro: " + String(erro); });
})();
