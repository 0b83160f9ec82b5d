#pragma once
// The task runner: numbered tasks on a few worker threads, and a pool for blocking jobs.
//
// `lancar` queues a task for a worker and returns its number at once. `bloquear` runs a job on
// the blocking pool and waits for its result; a job that throws, or that is dropped before it
// ran (the runner shutting down), comes back as the text that describes the lost job:
// "task {} panicked with message {}", "task {} panicked" or "task {} was cancelled". Both pools
// grow a thread whenever work arrives and no thread of theirs is idle, up to a cap; a worker
// waiting in `bloquear` does not count against its pool's cap, so a task waiting for its job
// never keeps another task from starting.
//
// Every operation may be called from any thread. Destroying a runner stops it: queued work is
// dropped (waiting callers see "was cancelled") and running work is waited for.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

namespace orvalda::plataforma {

class Tarefas {
public:
    struct Limites {
        std::size_t trabalhadores_iniciais = 2;
        std::size_t trabalhadores_max = 16;
        std::size_t bloqueio_max = 64;
    };

    Tarefas() : Tarefas(Limites{}) {}
    explicit Tarefas(Limites limites);
    ~Tarefas();
    Tarefas(const Tarefas&) = delete;
    Tarefas& operator=(const Tarefas&) = delete;

    // The program's runner. It lives until the process ends and is never destroyed, so a job
    // still running at exit does not hold the exit up.
    static Tarefas& global();

    // Queues `tarefa` on a worker; returns its number. An exception that escapes the task is
    // written to standard error as its lost-job text; the worker goes on.
    std::uint64_t lancar(std::function<void()> tarefa);

    // Runs `trabalho` on the blocking pool and waits for it.
    template <class F>
    auto bloquear(F trabalho) -> std::expected<std::invoke_result_t<F&>, std::string> {
        using R = std::invoke_result_t<F&>;
        using Resultado = std::expected<R, std::string>;
        std::promise<Resultado> promessa;
        auto futuro = promessa.get_future();
        std::uint64_t numero = proximo_numero();
        enfileirar(bloqueio_, numero,
                   [numero, promessa = std::move(promessa), trabalho = std::move(trabalho)]() mutable {
                       try {
                           if constexpr (std::is_void_v<R>) {
                               trabalho();
                               promessa.set_value(Resultado{});
                           } else {
                               promessa.set_value(Resultado{trabalho()});
                           }
                       } catch (const std::exception& e) {
                           promessa.set_value(std::unexpected(texto_panico(numero, e.what())));
                       } catch (...) {
                           promessa.set_value(std::unexpected(texto_panico(numero, nullptr)));
                       }
                   });
        Espera espera(*this);
        try {
            return futuro.get();
        } catch (const std::future_error&) {  // dropped before it ran: the promise was broken
            return std::unexpected(fmt::format("task {} was cancelled", numero));
        }
    }

    // Jobs waiting for a thread of the blocking pool.
    std::size_t trabalhos_na_fila();

    // "task {} panicked with message {}", or "task {} panicked" without a message.
    static std::string texto_panico(std::uint64_t numero, const char* mensagem);

private:
    struct Trabalho {
        std::uint64_t numero = 0;
        std::function<void()> executar;
    };
    struct Pool {
        const char* nome = "";
        std::size_t maximo = 0;
        std::deque<Trabalho> fila;
        std::vector<std::thread> threads;
        std::size_t ociosos = 0;
        std::size_t esperando = 0;  // workers parked in `bloquear`, outside the cap
        std::condition_variable sinal;
    };

    // While a worker of this runner waits in `bloquear`, it is parked: its place under the cap
    // is free, and queued tasks that no idle thread can take get threads of their own.
    class Espera {
    public:
        explicit Espera(Tarefas& tarefas);
        ~Espera();
        Espera(const Espera&) = delete;
        Espera& operator=(const Espera&) = delete;

    private:
        Tarefas& tarefas_;
        bool estacionado_ = false;
    };

    // std::function needs a copyable callable and a job owns its promise, so the job is kept
    // behind a shared pointer; dropping the last copy unanswered breaks the promise.
    template <class C>
    void enfileirar(Pool& pool, std::uint64_t numero, C&& corpo) {
        auto compartilhado = std::make_shared<std::decay_t<C>>(std::forward<C>(corpo));
        enfileirar_trabalho(pool, {numero, [compartilhado] { (*compartilhado)(); }});
    }
    void enfileirar_trabalho(Pool& pool, Trabalho trabalho);
    void iniciar_thread(Pool& pool);  // with mutex_ held
    void crescer_se_preciso(Pool& pool);  // with mutex_ held
    void laco(Pool& pool);
    std::uint64_t proximo_numero();

    std::mutex mutex_;
    bool parando_ = false;
    std::uint64_t numeros_ = 0;
    Pool trabalhadores_;
    Pool bloqueio_;
};

} // namespace orvalda::plataforma
