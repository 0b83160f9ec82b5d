#pragma once
// The worker threads of one pool phase: started together, all joined before the phase returns,
// whatever way it returns. A worker that ends by an exception raises the pool's stop flag, so the
// others end between files, and the exception is thrown again on the calling thread by `juntar`.
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "nucleo/progresso.hpp"

namespace orvalda::nucleo {

class Equipe {
public:
    explicit Equipe(std::atomic<bool>& parar) : parar_(parar) {}
    Equipe(const Equipe&) = delete;
    Equipe& operator=(const Equipe&) = delete;
    ~Equipe() {
        if (trabalhadores_.empty()) return;
        parar_.store(true, std::memory_order_relaxed);
        esperar();
    }

    // Starts `w` threads running `corpo(k)` for k = 0 .. w-1. A thread that cannot be started
    // stops and joins those already running, then throws InvarianteQuebrada.
    template <class Corpo>
    void iniciar(unsigned w, Corpo corpo) {
        quedas_.resize(w);
        trabalhadores_.reserve(w);
        try {
            for (unsigned k = 0; k < w; ++k)
                trabalhadores_.emplace_back([this, k, corpo]() mutable {
                    try {
                        corpo(k);
                    } catch (...) {
                        quedas_[k] = std::current_exception();
                        parar_.store(true, std::memory_order_relaxed);
                    }
                });
        } catch (const std::system_error& e) {
            parar_.store(true, std::memory_order_relaxed);
            esperar();
            throw InvarianteQuebrada(fmt::format("não consegui iniciar um trabalhador: {}", e.what()));
        }
    }

    // Waits for every worker; throws again the first exception that ended one.
    void juntar() {
        esperar();
        for (auto& queda : quedas_)
            if (queda) std::rethrow_exception(std::exchange(queda, nullptr));
    }

private:
    void esperar() {
        for (auto& t : trabalhadores_)
            if (t.joinable()) t.join();
        trabalhadores_.clear();
    }

    std::atomic<bool>& parar_;
    std::vector<std::thread> trabalhadores_;
    std::vector<std::exception_ptr> quedas_;
};

} // namespace orvalda::nucleo
