// A table with one fault of each kind the generator must refuse.
module.exports = [
  ['Atualizando {} de {}', 'Updating {} of {}', 'Actualizando {} de {}', 'Обновление {}'],
  ['Tela  cheia', 'Fullscreen', 'Pantalla completa', 'Полный экран'],
  ['{} de {}', '{} of {}', '{} de {}', '{} из {}'],
  ['Fechar', 'Close', 'Cerrar', 'Закрыть'],
  ['Fechar', 'Close', 'Cerrar', 'Закрыть'],
];
