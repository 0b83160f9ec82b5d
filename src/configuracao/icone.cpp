// The window icon, drawn at compile time: a dew drop, deep blue at its foot and pale at its
// tip, with a small highlight, on a transparent ground. Edges are smoothed by sampling each
// pixel on a 4 x 4 grid.
#include "configuracao/configuracao.hpp"

namespace orvalda::configuracao {

namespace {

constexpr int LADO = 16;
constexpr int AMOSTRAS = 4;

// The drop: a circle (centre 7.5, 10; radius 5) under a cone from the tip (7.5, 0.5) to the
// circle's widest row.
constexpr bool dentro_da_gota(double x, double y) {
    constexpr double cx = 7.5, cy = 10.0, raio = 5.0, ponta = 0.5;
    double dx = x - cx, dy = y - cy;
    if (dx * dx + dy * dy <= raio * raio) return true;
    if (y < ponta || y > cy) return false;
    double meia_largura = raio * (y - ponta) / (cy - ponta);
    return dx <= meia_largura && -dx <= meia_largura;
}

constexpr bool no_brilho(double x, double y) {
    double dx = x - 5.6, dy = y - 9.2;
    return dx * dx + dy * dy <= 1.6;
}

constexpr std::uint8_t misturar(int de, int para, double t) {
    return static_cast<std::uint8_t>(de + (para - de) * t + 0.5);
}

constexpr std::array<std::uint8_t, LADO * LADO * 4> desenhar() {
    std::array<std::uint8_t, LADO * LADO * 4> rgba{};
    for (int py = 0; py < LADO; ++py) {
        for (int px = 0; px < LADO; ++px) {
            int cobertos = 0, brilho = 0;
            for (int sy = 0; sy < AMOSTRAS; ++sy) {
                for (int sx = 0; sx < AMOSTRAS; ++sx) {
                    double x = px + (sx + 0.5) / AMOSTRAS, y = py + (sy + 0.5) / AMOSTRAS;
                    if (dentro_da_gota(x, y)) {
                        ++cobertos;
                        if (no_brilho(x, y)) ++brilho;
                    }
                }
            }
            auto* p = &rgba[static_cast<std::size_t>((py * LADO + px) * 4)];
            if (cobertos == 0) continue;  // transparent black
            double t = py / double(LADO - 1);               // 0 at the tip, 1 at the foot
            double luz = brilho / double(cobertos);          // share of the highlight
            std::uint8_t r = misturar(150, 20, t), g = misturar(225, 90, t), b = misturar(255, 200, t);
            p[0] = misturar(r, 255, luz);
            p[1] = misturar(g, 255, luz);
            p[2] = misturar(b, 255, luz);
            p[3] = static_cast<std::uint8_t>(cobertos * 255 / (AMOSTRAS * AMOSTRAS));
        }
    }
    return rgba;
}

} // namespace

constexpr std::array<std::uint8_t, LADO * LADO * 4> ICONE_CONSTANTE = desenhar();
const std::array<std::uint8_t, 16 * 16 * 4> ICONE_RGBA_16 = ICONE_CONSTANTE;

} // namespace orvalda::configuracao
