// MDCT tables, built once from their formulas in extended precision.
#include "filterbank/mdct.h"

#include <cmath>

namespace vantrel {

namespace {

// Row 2 of the window table is never written and stays zero from the initialiser; short blocks
// take their window from short_cos instead.
MdctTables build_tables() {
    MdctTables t{};
    const long double pi = 3.14159265358979323846264338327950288L;
    auto f = [](long double v) { return static_cast<float>(v); };

    for (int k = 0; k < 36; ++k) t.window[0][k] = f(sinl(pi / 36 * (k + 0.5L)));
    for (int k = 0; k < 36; ++k) {
        long double start;
        long double stop;
        // The start window keeps the long sine rise, holds 1.0 over 18..23, falls along the second
        // half of a 12-sample sine over 24..29 (k = 24 gives 0.991) and is zero from 30 on.
        if (k < 18)
            start = sinl(pi / 36 * (k + 0.5L));
        else if (k < 24)
            start = 1.0L;
        else if (k < 30)
            start = sinl(pi / 12 * (k - 18 + 0.5L));
        else
            start = 0.0L;
        // The stop window is the start window read backwards, stop[k] = start[35 - k]: k = 6 here
        // and k = 29 there both give 0.131.
        if (k < 6)
            stop = 0.0L;
        else if (k < 12)
            stop = sinl(pi / 12 * (k - 6 + 0.5L));
        else if (k < 18)
            stop = 1.0L;
        else
            stop = sinl(pi / 36 * (k + 0.5L));
        t.window[1][k] = f(start);
        t.window[3][k] = f(stop);
    }

    for (int j = 0; j < 6; ++j)
        for (int k = 0; k < 12; ++k)
            t.short_cos[j][k] =
                f(cosl(pi / 24 * (2 * k + 7) * (2 * j + 1)) / 3 * sinl(pi / 12 * (k + 0.5L)));

    for (int i = 0; i < 18; ++i)
        for (int k = 0; k < 9; ++k) {
            // The cosine for sample 17 - k is minus that for k, as (19 + 2k) + (53 - 2k) = 72; in
            // the second half the sum is 144 and the signs agree. So 18 folded inputs replace 36.
            t.long_cos[i][k] = f(cosl(pi / 72 * (2 * i + 1) * (19 + 2 * k)) / 9);
            t.long_cos[i][9 + k] = f(cosl(pi / 72 * (2 * i + 1) * (55 + 2 * k)) / 9);
        }

    static constexpr float c[8] = {-0.6f,   -0.535f, -0.33f,   -0.185f,
                                   -0.095f, -0.041f, -0.0142f, -0.0037f};
    for (int i = 0; i < 8; ++i) {
        const long double ci = c[i];
        // This makes cs * cs + ca * ca = 1, so a butterfly is a plain rotation: c = -0.6 gives cs
        // = 0.857 and ca = -0.514.
        const long double cs = 1.0L / sqrtl(1.0L + ci * ci);
        t.alias_cs[i] = f(cs);
        t.alias_ca[i] = f(ci * cs);
    }
    return t;
}

}  // namespace

const MdctTables& mdct_tables() {
    static const MdctTables tables = build_tables();
    return tables;
}

void mdct_init() {
    (void)mdct_tables();
}

}  // namespace vantrel
