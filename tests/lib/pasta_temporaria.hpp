#pragma once
// A fresh data folder per test: $XDG_DATA_HOME and $XDG_CONFIG_HOME point into a temporary
// folder that is removed afterwards, so the tests never touch the user's own files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace orvalda::testes {

class ComPastaDeDados : public ::testing::Test {
protected:
    void SetUp() override {
        std::string modelo = (std::filesystem::temp_directory_path() / "orvalda-teste-XXXXXX").string();
        raiz_ = ::mkdtemp(modelo.data());
        ::setenv("XDG_DATA_HOME", (raiz_ / "dados").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (raiz_ / "config").c_str(), 1);
    }
    void TearDown() override {
        std::error_code erro;
        std::filesystem::permissions(raiz_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, erro);
        std::filesystem::remove_all(raiz_, erro);
    }
    std::filesystem::path pasta_dados() const { return raiz_ / "dados" / "com.orvalda.jogo"; }
    std::filesystem::path raiz() const { return raiz_; }

private:
    std::filesystem::path raiz_;
};

} // namespace orvalda::testes
