#pragma once
// The progress sink of a client update and the way the engine reports a broken invariant.
#include <functional>
#include <stdexcept>

#include "nucleo/registros.hpp"

namespace orvalda::nucleo {

// Receives the update's progress values, synchronously and in order, on the thread that runs the
// update; the pools never call it from their workers.
using SaidaProgresso = std::function<void(ProgressoAtualizacao)>;

// Thrown when something that cannot happen did happen (a worker thread that would not start or
// ended abnormally, a path that passed validation once and fails it again). It aborts the run
// without an "erro" value; the job that ran the update reports it as lost.
struct InvarianteQuebrada : std::logic_error {
    using std::logic_error::logic_error;
};

} // namespace orvalda::nucleo
