// Writes the computed constant tables of one stage as C++ source, at build
// time, so that a start builds none of them: each value is the formula's in
// extended precision, rounded once to float, written as a hexadecimal
// literal (exact).
//
//   gen_start_tables quantize|filterbank|psy [-o PATH]   (standard output by default)
//
// quantize:   pow43_table[i] = i^(4/3), i = 0 .. 8205.
// filterbank: matrix_cos, the matrixing coefficients cos((2m+1) n pi/64) in
//             pairs, the same rows side by side for the eight-lane form
//             (matrix_cos_pairs), and mdct_table_data (windows, short and long cosines
//             with their gains folded in, alias butterflies).
// psy:        psy_window_long/short, the Hann windows of the two transforms
//             unscaled and scaled by sqrt 2 (mid/side forced), and
//             tonality_table, the tonality curve and its slopes.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using ld = long double;
const ld kPi = 3.14159265358979323846264338327950288L;

void put(FILE* out, const float* v, int n) {
    for (int i = 0; i < n; ++i) {
        std::fprintf(out, "%s%af,", i % 4 == 0 ? "\n    " : " ", static_cast<double>(v[i]));
    }
    std::fprintf(out, "\n");
}

void head(FILE* out, const char* include, const char* second = nullptr) {
    std::fprintf(out, "// Written by tools/gen_start_tables.cpp at build time; do not edit.\n");
    std::fprintf(out, "#include \"%s\"\n", include);
    if (second != nullptr) std::fprintf(out, "#include \"%s\"\n", second);
    std::fprintf(out, "\nnamespace vantrel {\n\n// clang-format off\n");
}

void tail(FILE* out) {
    std::fprintf(out, "// clang-format on\n\n}  // namespace vantrel\n");
}

void quantize(FILE* out) {
    constexpr int kSize = 8206;
    static float t[kSize];
    for (int i = 0; i < kSize; ++i)
        t[i] = static_cast<float>(std::pow(static_cast<ld>(i), 4.0L / 3.0L));
    head(out, "quantize/kernels.h");
    std::fprintf(out, "const std::array<float, kPow43Size> pow43_table = {");
    put(out, t, kSize);
    std::fprintf(out, "};\n");
    tail(out);
}

void filterbank(FILE* out) {
    static float mc[16 * 32];
    for (int m = 0; m < 16; ++m)
        for (int i = 0; i < 16; ++i) {
            mc[32 * m + 2 * i] = static_cast<float>(cosl((2 * m + 1) * (2 * i) * kPi / 64));
            mc[32 * m + 2 * i + 1] = static_cast<float>(cosl((2 * m + 1) * (2 * i + 1) * kPi / 64));
        }

    auto f = [](ld v) { return static_cast<float>(v); };
    static float window[4][36], short_cos[6][12], long_cos[18][18], cs[8], ca[8];
    for (int k = 0; k < 36; ++k) window[0][k] = f(sinl(kPi / 36 * (k + 0.5L)));
    for (int k = 0; k < 36; ++k) {
        ld start, stop;
        if (k < 18)
            start = sinl(kPi / 36 * (k + 0.5L));
        else if (k < 24)
            start = 1.0L;
        else if (k < 30)
            start = sinl(kPi / 12 * (k - 18 + 0.5L));
        else
            start = 0.0L;
        if (k < 6)
            stop = 0.0L;
        else if (k < 12)
            stop = sinl(kPi / 12 * (k - 6 + 0.5L));
        else if (k < 18)
            stop = 1.0L;
        else
            stop = sinl(kPi / 36 * (k + 0.5L));
        window[1][k] = f(start);
        window[3][k] = f(stop);
    }
    for (int j = 0; j < 6; ++j)
        for (int k = 0; k < 12; ++k)
            short_cos[j][k] =
                f(cosl(kPi / 24 * (2 * k + 7) * (2 * j + 1)) / 3 * sinl(kPi / 12 * (k + 0.5L)));
    for (int i = 0; i < 18; ++i)
        for (int k = 0; k < 9; ++k) {
            long_cos[i][k] = f(cosl(kPi / 72 * (2 * i + 1) * (19 + 2 * k)) / 9);
            long_cos[i][9 + k] = f(cosl(kPi / 72 * (2 * i + 1) * (55 + 2 * k)) / 9);
        }
    static constexpr float c[8] = {-0.6f,   -0.535f, -0.33f,   -0.185f,
                                   -0.095f, -0.041f, -0.0142f, -0.0037f};
    for (int i = 0; i < 8; ++i) {
        const ld ci = c[i];
        const ld s = 1.0L / sqrtl(1.0L + ci * ci);
        cs[i] = f(s);
        ca[i] = f(ci * s);
    }

    head(out, "filterbank/filterbank.h", "filterbank/mdct.h");
    std::fprintf(out, "alignas(16) const std::array<float, 16 * 32> matrix_cos = {");
    put(out, mc, 16 * 32);
    // The eight-lane form reads matrix rows m0 + r and m0 + 4 + r (m0 = 0, 8)
    // side by side, four coefficients of each.
    static float pairs[512];
    for (int h = 0; h < 2; ++h)
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 32; k += 4)
                for (int l = 0; l < 8; ++l)
                    pairs[256 * h + 64 * r + 2 * k + l] =
                        mc[32 * (8 * h + r + 4 * (l / 4)) + k + l % 4];
    std::fprintf(out, "};\n\nalignas(32) const std::array<float, 512> matrix_cos_pairs = {");
    put(out, pairs, 512);
    std::fprintf(out, "};\n\nconst MdctTables mdct_table_data = {\n{");
    for (auto& row : window) {
        std::fprintf(out, "{");
        put(out, row, 36);
        std::fprintf(out, "},");
    }
    std::fprintf(out, "},\n{");
    for (auto& row : short_cos) {
        std::fprintf(out, "{");
        put(out, row, 12);
        std::fprintf(out, "},");
    }
    std::fprintf(out, "},\n{");
    for (auto& row : long_cos) {
        std::fprintf(out, "{");
        put(out, row, 18);
        std::fprintf(out, "},");
    }
    std::fprintf(out, "},\n{");
    put(out, cs, 8);
    std::fprintf(out, "},\n{");
    put(out, ca, 8);
    std::fprintf(out, "},\n};\n");
    tail(out);
}

void psy(FILE* out) {
    const float scales[2] = {1.0f, 1.4142135623730951f};
    static float wl[2][1024], ws[2][256], value[512], slope[512];
    for (int s = 0; s < 2; ++s) {
        auto make = [&](float* w, int n) {
            for (int i = 0; i < n; ++i)
                w[i] = static_cast<float>(static_cast<ld>(scales[s]) * 0.5L *
                                          (1.0L - std::cos(2.0L * kPi * (i - 0.5L) / n)));
        };
        make(wl[s], 1024);
        make(ws[s], 256);
    }
    for (int k = 0; k < 512; ++k) {
        const ld y = k * 0.45024453969L / 512.0L + 0.04875584301L;
        value[k] = static_cast<float>(1.22377055646L * std::pow(y, 2.27725665736L));
        slope[k] = static_cast<float>(2.786839646779687L * 0.0008793838665820313L *
                                      std::pow(y, 1.27725665736L));
    }
    head(out, "psy/psy_tables.h");
    std::fprintf(out, "alignas(16) const float psy_window_long[2][1024] = {");
    for (auto& w : wl) {
        std::fprintf(out, "{");
        put(out, w, 1024);
        std::fprintf(out, "},");
    }
    std::fprintf(out, "};\n\nalignas(16) const float psy_window_short[2][256] = {");
    for (auto& w : ws) {
        std::fprintf(out, "{");
        put(out, w, 256);
        std::fprintf(out, "},");
    }
    std::fprintf(out, "};\n\nconst TonalityPoint tonality_table[512] = {");
    for (int k = 0; k < 512; ++k)
        std::fprintf(out, "%s{%af, %af},", k % 2 == 0 ? "\n    " : " ",
                     static_cast<double>(value[k]), static_cast<double>(slope[k]));
    std::fprintf(out, "\n};\n");
    tail(out);
}

int usage(FILE* to) {
    std::fprintf(to, "usage: gen_start_tables quantize|filterbank|psy [-o PATH]\n");
    return to == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string stage, path;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") return usage(stdout);
        if (a == "-o" && i + 1 < argc) {
            path = argv[++i];
        } else if (stage.empty() && (a == "quantize" || a == "filterbank" || a == "psy")) {
            stage = a;
        } else {
            return usage(stderr);
        }
    }
    if (stage.empty()) return usage(stderr);
    FILE* out = path.empty() ? stdout : std::fopen(path.c_str(), "w");
    if (out == nullptr) {
        std::fprintf(stderr, "gen_start_tables: cannot write %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return 1;
    }
    if (stage == "quantize")
        quantize(out);
    else if (stage == "filterbank")
        filterbank(out);
    else
        psy(out);
    const bool ok = std::ferror(out) == 0;
    if (out != stdout && std::fclose(out) != 0) return 1;
    return ok ? 0 : 1;
}
