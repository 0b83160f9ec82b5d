// A dictionary whose values are keys too: the engine must never translate its own output.
window.OV_IDIOMA_EN = { "Um": "Dois", "Dois": "Três" };
