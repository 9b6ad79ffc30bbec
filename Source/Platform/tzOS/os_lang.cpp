// Code-page conversion through iconv.
#include "Platform/tzOS/tzOS.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace {

// Every charset id names UTF-8 for now.
const char* charset_name(int32_t /*charset*/) { return "UTF-8"; }

// Length of the UTF-8 sequence at `s` as glibc's converter accepts it (forms of up to
// six bytes, 31 bits; no overlong form, no surrogate), 0 when it refuses it.
size_t utf8_sequence(const unsigned char* s, size_t left) {
    const unsigned char c = s[0];
    if (c < 0x80) return 1;
    size_t n;
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF7) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
    } else if (c >= 0xF8 && c <= 0xFB) {
        n = 5;
        if (c == 0xF8) lo = 0x88;
    } else if (c >= 0xFC && c <= 0xFD) {
        n = 6;
        if (c == 0xFC) lo = 0x84;
    } else {
        return 0;
    }
    if (left < n || s[1] < lo || s[1] > hi) return 0;
    for (size_t i = 2; i < n; ++i) {
        if (s[i] < 0x80 || s[i] > 0xBF) return 0;
    }
    return n;
}

// UTF-8 to UTF-8: what iconv does, a checked copy, without opening a descriptor per
// text (the codecs convert every text of every record).
bool utf8_valid(const char* in, size_t n) {
    const auto* s = reinterpret_cast<const unsigned char*>(in);
    for (size_t i = 0; i < n;) {
        const size_t k = utf8_sequence(s + i, n - i);
        if (k == 0) return false;
        i += k;
    }
    return true;
}

int copy_utf8(const char* in, char* out, size_t out_size) {
    const size_t n = std::strlen(in);
    if (!utf8_valid(in, n)) return TZOS_ERR_CONVERT;
    if (n > out_size - 1) return TZOS_ERR_BUFFER_TOO_SMALL;
    std::memcpy(out, in, n);
    out[n] = '\0';
    return 0;
}

int convert(const char* from, const char* to, const char* in, char* out, size_t out_size) {
    if (in == nullptr || out == nullptr || out_size == 0) return TZOS_ERR_INVALID_ARG;
    if (std::strcmp(from, "UTF-8") == 0 && std::strcmp(to, "UTF-8") == 0) return copy_utf8(in, out, out_size);
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return TZOS_ERR_CONVERT;
    char* src = const_cast<char*>(in);
    size_t src_left = std::strlen(in);
    char* dst = out;
    size_t dst_left = out_size - 1;  // room for the NUL
    size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
    if (rc != static_cast<size_t>(-1)) rc = iconv(cd, nullptr, nullptr, &dst, &dst_left);
    const int err = errno;
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1)) return err == E2BIG ? TZOS_ERR_BUFFER_TOO_SMALL : TZOS_ERR_CONVERT;
    *dst = '\0';
    return 0;
}

}  // namespace

int os_lang_conv_unicode_to_given(int32_t charset, const char* utf8, char* out, size_t out_size) {
    return convert("UTF-8", charset_name(charset), utf8, out, out_size);
}

int os_lang_conv_given_to_unicode(int32_t charset, const char* text, char* out, size_t out_size) {
    return convert(charset_name(charset), "UTF-8", text, out, out_size);
}

int os_lang_conv_utf8_to_sys(const char* utf8, char* out, size_t out_size) {
    return convert("UTF-8", "UTF-8", utf8, out, out_size);
}

// A legacy double-byte code page takes at most 2 bytes per UTF-8 byte; UTF-8 from
// such a page at most 3 per byte.
size_t os_lang_conv_max_bytes(size_t n) { return 3 * n; }

bool os_lang_conv_is_utf8(int32_t charset) { return std::strcmp(charset_name(charset), "UTF-8") == 0; }

bool os_lang_conv_utf8_valid(const char* text, size_t n) { return utf8_valid(text, n); }
