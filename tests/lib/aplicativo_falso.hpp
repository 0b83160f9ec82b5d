/*
 * Implements plataforma::Aplicativo by recording calls instead of acting on them: events are
 * appended in order, the exit code is kept and restarts are counted. The getters return copies, so
 * tests can read them while other threads keep emitting. Every member takes the one mutex.
 */
#pragma once
// An application handle for tests: records every event and every exit or restart request.
#include "plataforma/aplicativo.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvalda::testes {

class AplicativoFalso : public plataforma::Aplicativo {
public:
    void emitir(std::string_view evento, std::string payload) override {
        std::lock_guard trava(mutex_);
        eventos_.emplace_back(std::string(evento), std::move(payload));
    }
    void sair(int codigo) override {
        std::lock_guard trava(mutex_);
        saida_ = codigo;
    }
    void reiniciar() override {
        std::lock_guard trava(mutex_);
        ++reinicios_;
    }

    std::vector<std::pair<std::string, std::string>> eventos() const {
        std::lock_guard trava(mutex_);
        return eventos_;
    }
    std::optional<int> saida() const {
        std::lock_guard trava(mutex_);
        return saida_;
    }
    int reinicios() const {
        std::lock_guard trava(mutex_);
        return reinicios_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> eventos_;
    // Empty until sair is called; a later call overwrites the earlier code.
    std::optional<int> saida_;
    int reinicios_ = 0;
};

} // namespace orvalda::testes
