/*
 * Stands in for the OS code-page layer in the codec tests. Each conversion counts itself and
 * records its charset in the shared Stats. It then lower-cases text going to a given or system
 * charset and upper-cases text going to unicode. It fails with 1 on any '!' or when the output has
 * no room.
 */
#include "FakeLangConv.h"

#include <cctype>
#include <cstring>

#include "Platform/tzOS/tzOS.h"

namespace fake_lang {

Stats& stats() {
    static Stats s;
    return s;
}

}  // namespace fake_lang

namespace {

int convert(int32_t charset, const char* in, char* out, size_t out_size, bool upper) {
    auto& s = fake_lang::stats();
    ++s.calls;
    s.last_charset = charset;
    const size_t n = std::strlen(in);
    // n + 1 leaves room for the terminator, so "abc" needs an out_size of at least 4.
    if (std::strchr(in, '!') != nullptr || n + 1 > out_size) return 1;
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(in[i]);
        out[i] = static_cast<char>(upper ? std::toupper(c) : std::tolower(c));
    }
    out[n] = '\0';
    return 0;
}

}  // namespace

int os_lang_conv_unicode_to_given(int32_t charset, const char* utf8, char* out, size_t out_size) {
    return convert(charset, utf8, out, out_size, false);
}

int os_lang_conv_given_to_unicode(int32_t charset, const char* text, char* out, size_t out_size) {
    return convert(charset, text, out, out_size, true);
}

int os_lang_conv_utf8_to_sys(const char* utf8, char* out, size_t out_size) {
    return convert(0, utf8, out, out_size, false);
}

// Allows three output bytes per input byte.
size_t os_lang_conv_max_bytes(size_t n) { return 3 * n; }

// The fake converts for real, so the codec must always go through it.
bool os_lang_conv_is_utf8(int32_t /*charset*/) { return false; }

// Reporting no text as valid makes the codec call the converter.
bool os_lang_conv_utf8_valid(const char* /*text*/, size_t /*n*/) { return false; }
