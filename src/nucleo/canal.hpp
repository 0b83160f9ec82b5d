#pragma once
// An unbounded channel with many senders and one receiver, for the worker pools of the update.
//
// Each sender keeps the channel open; copying a sender adds one, destroying it takes one away.
// `receber` blocks until a message arrives and gives nothing once every sender is gone and the
// queue is empty. Messages of one sender arrive in the order that sender sent them. A send fails
// (returns false) only when the receiver is gone. Senders may live on any thread; the receiver on
// one thread at a time.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace orvalda::nucleo {

template <class T>
class Canal {
    struct Estado {
        std::mutex trava;
        std::condition_variable chegou;
        std::deque<T> fila;
        std::size_t remetentes = 0;
        bool receptor_vivo = true;
        bool esperando = false;  // the receiver sleeps on `chegou`
    };

public:
    class Remetente {
    public:
        Remetente(const Remetente& outro) : estado_(outro.estado_) { entrar(); }
        Remetente(Remetente&& outro) noexcept = default;
        Remetente& operator=(const Remetente&) = delete;
        Remetente& operator=(Remetente&&) = delete;
        ~Remetente() { soltar(); }

        bool enviar(T mensagem) {
            std::unique_lock trava(estado_->trava);
            if (!estado_->receptor_vivo) return false;
            estado_->fila.push_back(std::move(mensagem));
            const bool acordar = estado_->esperando;
            trava.unlock();
            if (acordar) estado_->chegou.notify_one();
            return true;
        }

        // Gives up this sender now instead of at its destruction.
        void soltar() {
            if (!estado_) return;
            std::unique_lock trava(estado_->trava);
            const bool ultimo = --estado_->remetentes == 0;
            trava.unlock();
            if (ultimo) estado_->chegou.notify_one();
            estado_.reset();
        }

    private:
        friend class Canal;
        explicit Remetente(std::shared_ptr<Estado> estado) : estado_(std::move(estado)) { entrar(); }
        void entrar() {
            std::lock_guard trava(estado_->trava);
            ++estado_->remetentes;
        }
        std::shared_ptr<Estado> estado_;
    };

    class Receptor {
    public:
        Receptor(Receptor&&) noexcept = default;
        Receptor(const Receptor&) = delete;
        Receptor& operator=(const Receptor&) = delete;
        Receptor& operator=(Receptor&&) = delete;
        ~Receptor() {
            if (!estado_) return;
            std::lock_guard trava(estado_->trava);
            estado_->receptor_vivo = false;
            estado_->fila.clear();
        }

        std::optional<T> receber() {
            if (lote_.empty()) {
                // Takes every waiting message at once, so senders rarely meet the receiver's lock.
                std::unique_lock trava(estado_->trava);
                estado_->esperando = true;
                estado_->chegou.wait(trava, [&] { return !estado_->fila.empty() || estado_->remetentes == 0; });
                estado_->esperando = false;
                lote_.swap(estado_->fila);
            }
            if (lote_.empty()) return std::nullopt;
            T mensagem = std::move(lote_.front());
            lote_.pop_front();
            return mensagem;
        }

    private:
        friend class Canal;
        explicit Receptor(std::shared_ptr<Estado> estado) : estado_(std::move(estado)) {}
        std::shared_ptr<Estado> estado_;
        std::deque<T> lote_;
    };

    static std::pair<Remetente, Receptor> criar() {
        auto estado = std::make_shared<Estado>();
        return {Remetente(estado), Receptor(estado)};
    }
};

} // namespace orvalda::nucleo
