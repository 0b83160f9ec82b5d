// The sample game's entry page: shows the launch parameters it received and talks to the
// launcher only through the local server's routes.
(function () {
  const tabela = document.getElementById('parametros');
  for (const [chave, valor] of new URLSearchParams(location.search)) {
    const linha = tabela.insertRow();
    linha.insertCell().textContent = chave;
    linha.insertCell().textContent = valor;
  }
  document.getElementById('ponte').textContent = window.__ORVALDA__ ? 'presente' : 'ausente';
  const resultado = document.getElementById('resultado');
  const pedir = async (rota) => {
    try {
      const resposta = await fetch(rota, { cache: 'no-store', credentials: 'same-origin' });
      resultado.textContent = `${resposta.status} ${await resposta.text()}`;
    } catch (e) {
      resultado.textContent = String(e);
    }
  };
  document.getElementById('ingles').addEventListener('click', () => pedir('/__idioma?l=en'));
  document.getElementById('portugues').addEventListener('click', () => pedir('/__idioma?l=pt'));
  document.getElementById('fechar').addEventListener('click', () => pedir('/__fechar'));
})();
