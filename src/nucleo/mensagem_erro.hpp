#pragma once
// The error value of every fallible operation: one Portuguese sentence, as a rule what failed,
// the path or address concerned, a colon and the cause. Callers pass it up unchanged.
#include <string>

namespace orvalda {

using MensagemErro = std::string;

} // namespace orvalda
