// Runs only when the page was not cut off.
window.depois = true;
