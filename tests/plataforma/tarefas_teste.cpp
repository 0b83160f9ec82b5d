// The task runner: tasks run off the caller's thread, blocking jobs hand back their value or
// the text of a lost job, and waiting tasks never keep other work from starting.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "plataforma/tarefas.hpp"

namespace {

using orvalda::plataforma::Tarefas;
using namespace std::chrono_literals;

// A gate that opens once `esperados` threads reached it, or after a bounded wait.
class Encontro {
public:
    explicit Encontro(int esperados) : faltam_(esperados) {}
    bool chegar() {
        std::unique_lock trava(mutex_);
        if (--faltam_ <= 0) sinal_.notify_all();
        return sinal_.wait_for(trava, 10s, [&] { return faltam_ <= 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable sinal_;
    int faltam_;
};

template <class T>
class Caixa {  // one value handed from another thread, waited for with a bound
public:
    void por(T v) {
        std::lock_guard trava(mutex_);
        valor_ = std::move(v);
        sinal_.notify_all();
    }
    std::optional<T> tirar() {
        std::unique_lock trava(mutex_);
        sinal_.wait_for(trava, 10s, [&] { return valor_.has_value(); });
        return valor_;
    }

private:
    std::mutex mutex_;
    std::condition_variable sinal_;
    std::optional<T> valor_;
};

TEST(Tarefas, LancaEmOutraThreadComNumerosCrescentes) {
    Tarefas tarefas;
    Caixa<std::thread::id> onde;
    auto primeira = tarefas.lancar([&] { onde.por(std::this_thread::get_id()); });
    auto segunda = tarefas.lancar([] {});
    EXPECT_LT(primeira, segunda);
    auto id = onde.tirar();
    ASSERT_TRUE(id);
    EXPECT_NE(*id, std::this_thread::get_id());
}

TEST(Tarefas, BloquearDevolveOValorOuOTrabalhoPerdido) {
    Tarefas tarefas;
    EXPECT_EQ(tarefas.bloquear([] { return 42; }), 42);
    int feito = 0;
    EXPECT_TRUE(tarefas.bloquear([&] { feito = 1; }).has_value());
    EXPECT_EQ(feito, 1);

    auto com_mensagem = tarefas.bloquear([]() -> int { throw std::runtime_error("invariante quebrada"); });
    ASSERT_FALSE(com_mensagem);
    EXPECT_TRUE(com_mensagem.error().starts_with("task ")) << com_mensagem.error();
    EXPECT_TRUE(com_mensagem.error().ends_with(" panicked with message invariante quebrada"))
        << com_mensagem.error();

    auto sem_mensagem = tarefas.bloquear([] { throw 7; });
    ASSERT_FALSE(sem_mensagem);
    EXPECT_TRUE(sem_mensagem.error().ends_with(" panicked")) << sem_mensagem.error();

    // The number in the text is the job's own, one more than the task launched just before.
    auto antes = tarefas.lancar([] {});
    auto perdido = tarefas.bloquear([]() -> int { throw std::logic_error("x"); });
    EXPECT_EQ(perdido.error(), fmt::format("task {} panicked with message x", antes + 1));
}

TEST(Tarefas, TarefaQueEscapaNaoDerrubaOTrabalhador) {
    Tarefas tarefas({.trabalhadores_iniciais = 1, .trabalhadores_max = 1});
    tarefas.lancar([] { throw std::runtime_error("perdida"); });
    Caixa<bool> depois;
    tarefas.lancar([&] { depois.por(true); });
    EXPECT_EQ(depois.tirar(), true);
}

// Eight tasks, each waiting on a blocking job that only ends once all eight jobs run at the
// same time: both pools must grow past their first threads.
TEST(Tarefas, TarefasEsperandoNaoImpedemOutras) {
    // More waiting tasks than the cap of workers: a worker parked in `bloquear` frees its place.
    Tarefas tarefas({.trabalhadores_iniciais = 1, .trabalhadores_max = 2});
    constexpr int N = 8;
    Encontro encontro(N);
    std::atomic<int> juntos{0}, respondidas{0};
    Caixa<bool> fim;
    for (int i = 0; i < N; ++i)
        tarefas.lancar([&] {
            auto r = tarefas.bloquear([&] { return encontro.chegar(); });
            if (r && *r) ++juntos;
            if (++respondidas == N) fim.por(true);
        });
    ASSERT_EQ(fim.tirar(), true);
    EXPECT_EQ(juntos.load(), N);
}

// A job still queued when the runner stops is dropped, and its waiter hears so.
TEST(Tarefas, TrabalhoDescartadoNaParadaEhCancelado) {
    auto tarefas = std::make_unique<Tarefas>(Tarefas::Limites{.bloqueio_max = 1});
    Caixa<bool> ocupado, liberar;
    Caixa<std::string> cancelado;
    std::thread primeiro([&] {
        (void)tarefas->bloquear([&] { ocupado.por(true); (void)liberar.tirar(); });
    });
    ASSERT_EQ(ocupado.tirar(), true);
    std::thread segundo([&] {
        auto r = tarefas->bloquear([] { return 1; });  // waits behind the first: one thread only
        cancelado.por(r ? std::string("ran") : r.error());
        liberar.por(true);
    });
    for (int i = 0; i < 1000 && tarefas->trabalhos_na_fila() == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(tarefas->trabalhos_na_fila(), 1u);
    tarefas.reset();
    primeiro.join();
    segundo.join();
    auto texto = cancelado.tirar();
    ASSERT_TRUE(texto);
    EXPECT_TRUE(texto->ends_with(" was cancelled")) << *texto;
}

} // namespace
