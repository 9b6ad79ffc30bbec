// Sample records for codec tests: fill_sample(record, seed) gives every field a
// value away from its default (integers at their type's edges, texts with a
// multibyte character, two elements per vector), driven by Records.def so a
// new field is covered without touching the tests. Fields without a message
// field stay at their default.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "Common/Codec/Records.h"

namespace samples {

template <class T>
std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>> fill_sample(T& v, int seed) {
    switch (seed % 3) {
        case 0: v = std::numeric_limits<T>::max(); break;
        case 1: v = std::numeric_limits<T>::min() == 0 ? T{1} : std::numeric_limits<T>::min(); break;
        default: v = static_cast<T>(seed + 2); break;
    }
}
inline void fill_sample(bool& v, int /*seed*/) { v = true; }
inline void fill_sample(float& v, int seed) { v = 0.5f + static_cast<float>(seed); }
inline void fill_sample(double& v, int seed) { v = -1.25 * seed - 1e12; }
inline void fill_sample(std::string& v, int seed) {
    v = "s" + std::to_string(seed) + "\xC3\xA9";  // a two-byte UTF-8 character
}

// Every record, declared first so nested records and vectors find each other.
#define TZ_SAMPLE_HAS_Extern(x) x
#define TZ_SAMPLE_HAS_All(x) x
#define TZ_SAMPLE_HAS_Present(x) x
#define TZ_SAMPLE_HAS_Props(x) x
#define TZ_SAMPLE_HAS_Custom(x) x

#define TZ_REC(R, M, family, ...) TZ_SAMPLE_HAS_##family(void fill_sample(R& r, int seed);)
#include "Common/Codec/Records.def"
#undef TZ_REC

template <class T>
void fill_sample(std::vector<T>& v, int seed) {
    v.resize(2);
    fill_sample(v[0], seed);
    fill_sample(v[1], seed + 7);
}

#define TZ_SAMPLE_Num(n) fill_sample(r.n, s++);
#define TZ_SAMPLE_Text TZ_SAMPLE_Num
#define TZ_SAMPLE_Raw TZ_SAMPLE_Num
#define TZ_SAMPLE_RawOut TZ_SAMPLE_Num
#define TZ_SAMPLE_Rec TZ_SAMPLE_Num
#define TZ_SAMPLE_Recs TZ_SAMPLE_Num
#define TZ_SAMPLE_RecList TZ_SAMPLE_Num
#define TZ_SAMPLE_Texts TZ_SAMPLE_Num
#define TZ_SAMPLE_U32s TZ_SAMPLE_Num
#define TZ_SAMPLE_None(n)
#define TZ_F(T, n, mf, kind) TZ_SAMPLE_##kind(n)
#define TZ_FD(T, n, mf, kind, value) TZ_SAMPLE_##kind(n)
#define TZ_P(T, n, mf, kind, bit) TZ_SAMPLE_##kind(n)
#define TZ_PD(T, n, mf, kind, bit, value) TZ_SAMPLE_##kind(n)
#define TZ_SAMPLE_BODY(R, ...)                \
    inline void fill_sample(R& r, int seed) { \
        [[maybe_unused]] int s = seed;        \
        r.reset();                            \
        __VA_ARGS__                           \
    }
#define TZ_REC(R, M, family, ...) TZ_SAMPLE_HAS_##family(TZ_SAMPLE_BODY(R, __VA_ARGS__))
#include "Common/Codec/Records.def"
#undef TZ_REC
#undef TZ_F
#undef TZ_FD
#undef TZ_P
#undef TZ_PD

}  // namespace samples
