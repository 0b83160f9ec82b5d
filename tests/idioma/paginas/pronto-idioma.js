// The readiness script that pages loading dictionaries on demand keep beside them.
window.OVIdioma._pronto();
