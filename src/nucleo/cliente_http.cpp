/*
 * Runs HTTPS GET requests on libcurl for `ClienteHttp` and `LigacaoHttp`. `ClienteHttp::criar`
 * requires a PEM certificate in the roots and builds a share holding only the name cache, locked
 * by one mutex per kind of shared data. Each `LigacaoHttp` owns one easy handle joined to that
 * share. Its `pedir` sets every option afresh and loops over hops, each with a `Salto` that curl's
 * header, body and progress callbacks fill in. A redirect ends its hop at the head, so the next
 * address is judged by `politica_redirecionamento` and requested on the same handle.
 */
#include "nucleo/cliente_http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <array>
#include <mutex>
#include <string_view>

namespace orvalda::nucleo {

namespace {

using Relogio = std::chrono::steady_clock;

constexpr long TAMANHO_LEITURA = 262144;  // the most of a body held at once

void iniciar_curl() {
    static std::once_flag uma_vez;
    std::call_once(uma_vez, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Only these statuses are followed, and only with a Location; any other status, 300 and 304
// included, is a final answer.
bool redirecionamento(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Trims spaces and tabs at the front, and also CR and LF at the back, because curl hands each
// header line with its line ending: "Location:  /a\r\n" after `substr(9)` becomes "/a".
std::string_view aparar(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Only `s` is folded to lower case, so `prefixo` must be given in lower case.
bool comeca_sem_caixa(std::string_view s, std::string_view prefixo) {
    if (s.size() < prefixo.size()) return false;
    for (std::size_t i = 0; i < prefixo.size(); ++i) {
        char a = s[i], b = prefixo[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
        if (a != b) return false;
    }
    return true;
}

// One hop of a request: the state that curl's callbacks fill in.
struct Salto {
    CURL* curl = nullptr;
    ReceptorCorpo* corpo = nullptr;
    std::chrono::milliseconds espera{};
    Relogio::time_point prazo;          // the wait ends here
    bool cabeca_final = false;          // the final head of this hop arrived
    // Distinguishes curl's error from returning 0 in `cabecalho`, which must not be reported as a
    // broken body.
    bool parar_na_cabeca = false;       // we ended the transfer after the head on purpose
    bool receptor_parou = false;
    bool tempo_esgotado = false;
    // Cleared at each status line, so a Location from an interim head does not carry over to the
    // final one.
    std::optional<std::string> local;   // "Location" of this head
    long status = 0;

    static std::size_t cabecalho(char* dados, std::size_t, std::size_t n, void* eu) {
        auto& s = *static_cast<Salto*>(eu);
        std::string_view linha(dados, n);
        if (linha.starts_with("HTTP/")) {
            s.local.reset();
            return n;
        }
        if (comeca_sem_caixa(linha, "location:")) {
            s.local = std::string(aparar(linha.substr(9)));
            return n;
        }
        // curl passes the blank line that closes each head. A status below 200, such as 100, is
        // followed by another head.
        if (aparar(linha).empty()) {  // the end of one head
            curl_easy_getinfo(s.curl, CURLINFO_RESPONSE_CODE, &s.status);
            if (s.status < 200) return n;  // an interim answer; the real one follows
            s.cabeca_final = true;
            // Returning 0 aborts the transfer. `ler_corpo` is not asked about a redirect with a
            // Location; a redirect without one is a final answer. Once the body is wanted, the
            // deadline restarts at a full wait.
            if ((redirecionamento(s.status) && s.local) || !s.corpo->ler_corpo(s.status)) {
                s.parar_na_cabeca = true;
                return 0;
            }
            s.prazo = Relogio::now() + s.espera;
        }
        return n;
    }

    static std::size_t dados(char* dados, std::size_t, std::size_t n, void* eu) {
        auto& s = *static_cast<Salto*>(eu);
        // `receptor_parou` lets `pedir` report the receiver's stop instead of curl's write error.
        if (!s.corpo->receber(dados, n)) {
            s.receptor_parou = true;
            return 0;
        }
        // With a per-read limit, each piece moves the deadline; otherwise the one set at the head
        // bounds the whole body.
        if (s.corpo->limite_por_leitura()) s.prazo = Relogio::now() + s.espera;
        return n;
    }

    // curl calls this periodically even while nothing arrives, so it is what enforces both
    // deadlines; a nonzero return aborts the transfer.
    static int progresso(void* eu, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto& s = *static_cast<Salto*>(eu);
        if (Relogio::now() < s.prazo) return 0;
        s.tempo_esgotado = true;
        return 1;
    }
};

struct Cabecalhos {
    curl_slist* lista = nullptr;
    ~Cabecalhos() { curl_slist_free_all(lista); }
};

} // namespace

// The name cache shared by every request of one client, behind a lock. Connections and TLS
// sessions are never put here: they stay with the easy handle that opened them.
struct ClienteHttp::Partilha {
    CURLSH* share = curl_share_init();
    // Indexed by the kind of data curl locks, so different kinds never wait on each other.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> travas;
    ~Partilha() { curl_share_cleanup(share); }

    static void travar(CURL*, curl_lock_data dado, curl_lock_access, void* eu) {
        static_cast<Partilha*>(eu)->travas[dado].lock();
    }
    static void destravar(CURL*, curl_lock_data dado, void* eu) { static_cast<Partilha*>(eu)->travas[dado].unlock(); }
};

std::expected<std::unique_ptr<ClienteHttp>, std::string> ClienteHttp::criar(const Url& raiz,
                                                                            const ConfiguracaoConexao& configuracao) {
    iniciar_curl();
    if (configuracao.raizes_pem.find("-----BEGIN CERTIFICATE-----") == std::string::npos)
        return std::unexpected(std::string("no trusted root certificates"));
    std::unique_ptr<ClienteHttp> cliente(new ClienteHttp);
    cliente->raiz_ = raiz;
    cliente->raizes_pem_ = configuracao.raizes_pem;
    cliente->limite_conexao_ = configuracao.limite_conexao;
    cliente->limite_espera_ = configuracao.limite_espera;
    // `USERDATA` below is this object's address, which stays fixed while the heap-allocated client
    // lives.
    cliente->partilha_ = std::make_unique<Partilha>();
    CURLSH* share = cliente->partilha_->share;
    if (!share) return std::unexpected(std::string("curl_share_init failed"));
    CURLSHcode rc = curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Partilha::travar);
    if (rc == CURLSHE_OK) rc = curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Partilha::destravar);
    if (rc == CURLSHE_OK) rc = curl_share_setopt(share, CURLSHOPT_USERDATA, cliente->partilha_.get());
    if (rc == CURLSHE_OK) rc = curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    if (rc != CURLSHE_OK) return std::unexpected(std::string(curl_share_strerror(rc)));
    return cliente;
}

ClienteHttp::~ClienteHttp() = default;

// A fresh handle per call keeps calls on different threads apart and closes the connection on
// return.
Envio ClienteHttp::pedir(const Url& url, const std::vector<std::string>& cabecalhos, ReceptorCorpo& corpo) const {
    LigacaoHttp ligacao(*this);
    return ligacao.pedir(url, cabecalhos, corpo);
}

// A failed `curl_easy_init` leaves `curl_` null; `pedir` then reports it as a send failure.
LigacaoHttp::LigacaoHttp(const ClienteHttp& cliente) : cliente_(cliente), curl_(curl_easy_init()) {
    if (curl_) curl_easy_setopt(curl_, CURLOPT_SHARE, cliente_.partilha_->share);
}

LigacaoHttp::~LigacaoHttp() { curl_easy_cleanup(curl_); }

Envio LigacaoHttp::pedir(const Url& inicial, const std::vector<std::string>& extras, ReceptorCorpo& corpo) {
    if (!curl_) return {.falha_envio = FalhaEnvio{FalhaEnvio::Causa::outra, "curl_easy_init failed"}};
    Cabecalhos cabecalhos;
    for (const auto& linha : extras) cabecalhos.lista = curl_slist_append(cabecalhos.lista, linha.c_str());

    CURL* c = curl_;
    // Every option is set afresh for each request and cleared when it ends, so the handle keeps
    // no pointer into this call; the reset keeps its open connection, its TLS sessions and the
    // share.
    struct Limpeza {
        CURL* c;
        ~Limpeza() { curl_easy_reset(c); }
    } limpeza{c};
    const std::string& raizes_pem = cliente_.raizes_pem_;
    // `CURL_BLOB_NOCOPY` makes curl read the client's string in place, so the client must outlive
    // this request.
    curl_blob raizes{const_cast<char*>(raizes_pem.data()), raizes_pem.size(), CURL_BLOB_NOCOPY};
    char erro[CURL_ERROR_SIZE];
    // Cleared so that only the in-memory roots verify the server, not a default file or folder.
    curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &raizes);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    // An empty proxy string also stops curl from taking one from the environment.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Sends the path exactly as `href` gives it, without curl collapsing "." or ".." segments.
    curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
    // No signals for timeouts, which matters when several threads run requests.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Orvalda-launcher");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, cabecalhos.lista);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(cliente_.limite_conexao_.count()));
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, TAMANHO_LEITURA);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, erro);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Salto::cabecalho);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Salto::dados);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Salto::progresso);
    // Turns on the progress callback, without which no deadline would be enforced.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

    // The wait for the final head covers the whole chain of redirects.
    const std::chrono::milliseconds limite_espera = cliente_.limite_espera_;
    // Fixed once for the whole chain: with a 10000 ms limit, a first hop that redirects after 4 s
    // leaves 6 s for the next head.
    const Relogio::time_point prazo_cabeca = Relogio::now() + limite_espera;
    // The number of redirects so far, which the policy uses to bound the chain.
    std::size_t pedidos = 0;
    Url atual = inicial;
    for (;;) {
        // A new `Salto` per hop, so no flag or Location from the previous hop remains.
        Salto salto{.curl = c, .corpo = &corpo, .espera = limite_espera, .prazo = prazo_cabeca};
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &salto);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &salto);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &salto);
        Url sem_fragmento = atual;
        sem_fragmento.fragmento.reset();
        std::string alvo = sem_fragmento.href();
        curl_easy_setopt(c, CURLOPT_URL, alvo.c_str());
        // Cleared so that a message from an earlier hop is not reused; without one, curl's generic
        // text for the code is used.
        erro[0] = '\0';
        CURLcode rc = curl_easy_perform(c);
        std::string texto = erro[0] ? erro : curl_easy_strerror(rc);

        if (!salto.cabeca_final) {
            using Causa = FalhaEnvio::Causa;
            Causa causa = Causa::outra;
            // A deadline of our own counts as a timeout even though curl then reports an abort.
            if (salto.tempo_esgotado || rc == CURLE_OPERATION_TIMEDOUT) causa = Causa::tempo_esgotado;
            else if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST) causa = Causa::sem_conexao;
            return {.falha_envio = FalhaEnvio{causa, texto}};
        }
        if (redirecionamento(salto.status) && salto.local) {
            ++pedidos;
            // Resolved against the current address, so a relative Location works.
            auto destino = analisar_url(*salto.local, &atual);
            if (!destino)
                return {.falha_envio = FalhaEnvio{FalhaEnvio::Causa::redirecionamento,
                                                  fmt::format("endereço de redirecionamento inválido: {}", *salto.local)}};
            auto julgamento = politica_redirecionamento(cliente_.raiz_, *destino, pedidos);
            if (!julgamento)
                return {.falha_envio = FalhaEnvio{FalhaEnvio::Causa::redirecionamento, julgamento.error()}};
            atual = std::move(*destino);
            continue;
        }
        Envio envio{.status = salto.status};
        if (salto.tempo_esgotado)
            envio.falha_corpo = fmt::format("timed out after {} ms waiting for the body", limite_espera.count());
        else if (rc != CURLE_OK && !salto.parar_na_cabeca)
            envio.falha_corpo = salto.receptor_parou ? "stopped by the receiver" : texto;
        return envio;
    }
}

} // namespace orvalda::nucleo
