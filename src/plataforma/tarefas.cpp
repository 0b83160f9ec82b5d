/*
 * Runs jobs on two thread pools that share one mutex. lancar queues a job on the worker pool and
 * wraps it so an exception becomes a printed panic line instead of escaping the thread. Each pool
 * starts threads only when queued jobs outnumber its idle threads, up to its cap. A worker about
 * to block can hold an Espera, which counts it as parked so the pool may grow past it. Destruction
 * stops intake, drops what is queued and joins every thread.
 */
#include "plataforma/tarefas.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <pthread.h>

namespace orvalda::plataforma {

namespace {
// The runner whose worker pool the current thread belongs to, if any.
thread_local const Tarefas* runner_do_trabalhador = nullptr;
} // namespace

Tarefas::Tarefas(Limites limites) {
    trabalhadores_.nome = "tarefas";
    // A limit of zero still yields one thread.
    trabalhadores_.maximo = std::max<std::size_t>(1, limites.trabalhadores_max);
    bloqueio_.nome = "bloqueio";
    bloqueio_.maximo = std::max<std::size_t>(1, limites.bloqueio_max);
    std::lock_guard trava(mutex_);
    // Starts the initial workers under the lock, never more than the cap.
    for (std::size_t i = 0; i < std::min(limites.trabalhadores_iniciais, trabalhadores_.maximo); ++i)
        iniciar_thread(trabalhadores_);
}

Tarefas::~Tarefas() {
    // Queued jobs are moved out under the lock but destroyed after it is released, so nothing they
    // run while being destroyed holds mutex_. Jobs already running finish before their threads see
    // parando_, and join waits for them.
    std::deque<Trabalho> descartados;
    {
        std::lock_guard trava(mutex_);
        parando_ = true;
        for (Pool* pool : {&trabalhadores_, &bloqueio_}) {
            std::move(pool->fila.begin(), pool->fila.end(), std::back_inserter(descartados));
            pool->fila.clear();
            pool->sinal.notify_all();
        }
    }
    descartados.clear();  // breaks their promises: whoever waits sees "was cancelled"
    // No thread is started once parando_ is set, so the lists no longer change.
    for (Pool* pool : {&trabalhadores_, &bloqueio_})
        for (auto& thread : pool->threads) thread.join();
}

Tarefas& Tarefas::global() {
    // The global runner is never deleted, so its destructor never runs and its threads are not
    // joined.
    static Tarefas* tarefas = new Tarefas();
    return *tarefas;
}

std::string Tarefas::texto_panico(std::uint64_t numero, const char* mensagem) {
    if (mensagem == nullptr) return fmt::format("task {} panicked", numero);
    return fmt::format("task {} panicked with message {}", numero, mensagem);
}

// Numbers start at 1 and never repeat within one runner.
std::uint64_t Tarefas::proximo_numero() {
    std::lock_guard trava(mutex_);
    return ++numeros_;
}

std::size_t Tarefas::trabalhos_na_fila() {
    std::lock_guard trava(mutex_);
    return bloqueio_.fila.size();
}

std::uint64_t Tarefas::lancar(std::function<void()> tarefa) {
    std::uint64_t numero = proximo_numero();
    // A throwing task prints, for example, "task 7 panicked with message boom" and leaves its
    // thread running.
    enfileirar_trabalho(trabalhadores_, {numero, [numero, tarefa = std::move(tarefa)] {
        try {
            tarefa();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", texto_panico(numero, e.what()).c_str());
        } catch (...) {
            std::fprintf(stderr, "%s\n", texto_panico(numero, nullptr).c_str());
        }
    }});
    return numero;
}

void Tarefas::enfileirar_trabalho(Pool& pool, Trabalho trabalho) {
    std::unique_lock trava(mutex_);
    // After shutdown begins, the job is dropped without running, and it is destroyed after the
    // unlock.
    if (parando_) {
        trava.unlock();
        return;  // dropped unrun; `trabalho` dies here
    }
    pool.fila.push_back(std::move(trabalho));
    pool.sinal.notify_one();
    crescer_se_preciso(pool);
}

// Each idle thread takes one queued job; any job beyond them gets a thread of its own while
// the threads not parked are under the cap.
void Tarefas::crescer_se_preciso(Pool& pool) {
    // Example: cap 4, two threads with one parked, none idle and one job queued. Since 1 > 0 and 2
    // - 1 < 4, a third thread starts.
    if (!parando_ && pool.fila.size() > pool.ociosos && pool.threads.size() - pool.esperando < pool.maximo)
        iniciar_thread(pool);
}

void Tarefas::iniciar_thread(Pool& pool) {
    // Only worker-pool threads mark themselves, so an Espera on a blocking-pool thread or a
    // foreign thread counts nothing.
    const bool trabalhador = &pool == &trabalhadores_;
    pool.threads.emplace_back([this, &pool, trabalhador] {
        if (trabalhador) runner_do_trabalhador = this;
        laco(pool);
    });
    pthread_setname_np(pool.threads.back().native_handle(), pool.nome);
}

Tarefas::Espera::Espera(Tarefas& tarefas) : tarefas_(tarefas) {
    // Only a thread of this runner's worker pool is counted as parked. On any other thread the
    // Espera does nothing at all.
    if (runner_do_trabalhador != &tarefas) return;
    std::lock_guard trava(tarefas.mutex_);
    estacionado_ = true;
    ++tarefas.trabalhadores_.esperando;
    tarefas.crescer_se_preciso(tarefas.trabalhadores_);
}

Tarefas::Espera::~Espera() {
    if (!estacionado_) return;
    std::lock_guard trava(tarefas_.mutex_);
    --tarefas_.trabalhadores_.esperando;
}

void Tarefas::laco(Pool& pool) {
    std::unique_lock trava(mutex_);
    for (;;) {
        // Idle threads are counted while they wait, so crescer_se_preciso knows how many queued
        // jobs already have a thread to take them.
        ++pool.ociosos;
        pool.sinal.wait(trava, [&] { return parando_ || !pool.fila.empty(); });
        --pool.ociosos;
        if (parando_) return;
        Trabalho trabalho = std::move(pool.fila.front());
        pool.fila.pop_front();
        trava.unlock();
        trabalho.executar();
        // The finished job is destroyed outside the lock, before the thread counts itself idle
        // again.
        trabalho = {};  // release what the job holds before waiting again
        trava.lock();
    }
}

} // namespace orvalda::plataforma
