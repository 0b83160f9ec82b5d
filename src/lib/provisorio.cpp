#include "lib/provisorio.hpp"

#include <map>
#include <string>

namespace orvalda::lib {
namespace {

constexpr const char* PAGINA = R"(<!doctype html>
<html lang="pt-BR"><head><meta charset="utf-8"><title>Orvalda</title>
<script src="provisorio.js"></script></head>
<body><h1>Orvalda</h1><p id="versao">…</p></body></html>
)";

constexpr const char* SCRIPT = R"(window.addEventListener('DOMContentLoaded', () => {
  window.__ORVALDA__.core.invoke('versao_launcher').then(
    (v) => { document.getElementById('versao').textContent = 'versão ' + v; },
    (e) => { document.getElementById('versao').textContent = String(e); });
});
)";

class PaginasProvisorias final : public plataforma::FontePaginas {
public:
    std::optional<std::vector<std::uint8_t>> procurar(std::string_view chave) const override {
        static const std::map<std::string, std::string, std::less<>> arquivos{
            {"/index.html", R"(<!doctype html><meta http-equiv="refresh" content="0; url=launcher/index.html">)"},
            {"/launcher/index.html", PAGINA},
            {"/launcher/provisorio.js", SCRIPT},
        };
        const auto it = arquivos.find(chave);
        if (it == arquivos.end()) return std::nullopt;
        return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
    }
    std::vector<std::string> digestos_da_pagina(std::string_view) const override { return {}; }
};

} // namespace

plataforma::ContextoAplicacao contexto_provisorio() {
    plataforma::ContextoAplicacao c;
    c.nome_produto = "Orvalda";
    c.versao = "0.3.801";
    c.identificador = "com.orvalda.jogo";
    c.descricao = "Launcher do Orvalda";
    c.nome_pacote = "app";
    c.janela = {"main", "launcher/index.html", "Orvalda", 900, 560, true, false, ""};
    c.politica_conteudo = {{"default-src", "'self'"}, {"script-src", "'self'"}, {"frame-src", "'none'"},
                           {"object-src", "'none'"}, {"img-src", "'self' data:"}};
    c.rotulo_permissoes = "main";
    for (const char* op : {"center", "set_fullscreen", "is_fullscreen", "set_size", "inner_size"})
        c.permissoes.push_back({"window", op});
    for (const char* op : {"listen", "unlisten"}) c.permissoes.push_back({"event", op});
    c.icone_rgba_16.resize(16 * 16 * 4);
    for (std::size_t i = 0; i < c.icone_rgba_16.size(); i += 4) {
        c.icone_rgba_16[i] = 0x2e;
        c.icone_rgba_16[i + 1] = 0x8b;
        c.icone_rgba_16[i + 2] = 0x57;
        c.icone_rgba_16[i + 3] = 0xff;
    }
    c.paginas = std::make_shared<PaginasProvisorias>();
    return c;
}

bool despachar_provisorio(plataforma::ChamadaComando chamada) {
    if (chamada.nome != "versao_launcher") return false;
    chamada.resposta->cumprir("\"0.3.801\"");
    return true;
}

} // namespace orvalda::lib
