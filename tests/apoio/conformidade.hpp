#pragma once
// Where the conformance data lies: $ORVALDA_CONFORMIDADE when set (e.g. from a worktree), else the
// folder beside the project root. Tests skip themselves when it is absent.
#include <cstdlib>
#include <filesystem>

namespace orvalda::apoio {

inline std::filesystem::path pasta_conformidade() {
    const char* outra = std::getenv("ORVALDA_CONFORMIDADE");
    return outra && *outra ? std::filesystem::path(outra) : std::filesystem::path(ORVALDA_CONFORMIDADE);
}

} // namespace orvalda::apoio
