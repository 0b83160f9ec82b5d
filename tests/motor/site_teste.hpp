#pragma once
// The game site for the engine's tests: the loopback HTTPS server with the client files under
// "/cliente/" and a signed manifest at "/m/manifesto.json", and a connection fenced to it.
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "apoio/chaves_teste.hpp"
#include "apoio/servidor_https.hpp"
#include "apoio_motor.hpp"
#include "nucleo/assinatura.hpp"
#include "nucleo/conexao.hpp"

namespace orvalda::nucleo::teste {

using namespace std::chrono_literals;

struct Site {
    apoio::ServidorHttps https;
    Conexao conexao;
    std::string base;  // of the client files, without a final "/"
    apoio::ParChaves par;
    ChavePublica chave;
    std::string manifesto_url;

    Site()
        : conexao(conectar(https)),
          base(https.base() + "cliente"),
          chave(*carregar_chave_publica(par.publica_base64())),
          manifesto_url(https.base() + "m/manifesto.json") {}

    static Conexao conectar(const apoio::ServidorHttps& https) {
        auto c = preparar_conexao(ConfiguracaoConexao{.endereco_base = https.base(),
                                                      .raizes_pem = https.raizes_pem(),
                                                      .limite_conexao = 5s,
                                                      .limite_espera = 10s});
        if (!c) throw std::runtime_error(c.error());
        return std::move(*c);
    }
    std::string alvo(const std::string& caminho) const { return "/cliente/" + caminho; }
    void publicar(const std::string& caminho, std::string corpo) {
        https.responder(alvo(caminho), apoio::Resposta{.corpo = std::move(corpo)});
    }

    struct Arquivo {
        std::string caminho, corpo;
    };

    // Publishes the files and a signed manifest listing them (paths need no JSON escaping);
    // gives the manifest's text.
    std::string publicar_versao(const std::vector<Arquivo>& arquivos, std::string_view gerado_em_json = "\"2024-05-02\"",
                                std::string_view pastas_json = "[]") {
        std::string lista;
        for (const auto& a : arquivos) {
            publicar(a.caminho, a.corpo);
            lista += fmt::format("{}{{\"caminho\":\"{}\",\"tamanho\":{},\"sha256\":\"{}\"}}", lista.empty() ? "" : ",",
                                 a.caminho, a.corpo.size(), sha256_de(a.corpo));
        }
        const std::string texto = fmt::format(
            "{{\"formato\":1,\"versao\":\"1.2.3\",\"gerado_em\":{},\"pastas\":{},\"arquivos\":[{}]}}\n", gerado_em_json,
            pastas_json, lista);
        https.responder("/m/manifesto.json", apoio::Resposta{.corpo = texto});
        https.responder("/m/manifesto.sig", apoio::Resposta{.corpo = par.assinar(texto)});
        return texto;
    }
};

} // namespace orvalda::nucleo::teste
