// The launcher's entry point: the start-up does everything; the command line and the
// environment are not the launcher's to read.
#include "lib/inicio.hpp"

int main() {
    return orvalda::lib::executar_aplicativo();
}
