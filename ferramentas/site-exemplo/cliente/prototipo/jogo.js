// Sample client code: the launcher only checks, downloads and serves it.
document.title += ' (carregado)';
