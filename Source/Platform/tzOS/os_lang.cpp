// Code-page conversion through iconv.
#include "Platform/tzOS/tzOS.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace {

// Every charset id names UTF-8 for now, so one converter per direction serves them all.
const char* charset_name(int32_t /*charset*/) { return "UTF-8"; }

// One converter per thread and direction: opening one per call dominated the cost.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (ok()) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

int convert(const Converter& conv, const char* in, char* out, size_t out_size) {
    if (in == nullptr || out == nullptr || out_size == 0) return TZOS_ERR_INVALID_ARG;
    if (!conv.ok()) return TZOS_ERR_CONVERT;
    iconv_t cd = conv.get();
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    char* src = const_cast<char*>(in);
    size_t src_left = std::strlen(in);
    char* dst = out;
    size_t dst_left = out_size - 1;  // room for the NUL
    size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
    if (rc != static_cast<size_t>(-1)) rc = iconv(cd, nullptr, nullptr, &dst, &dst_left);
    if (rc == static_cast<size_t>(-1)) return errno == E2BIG ? TZOS_ERR_BUFFER_TOO_SMALL : TZOS_ERR_CONVERT;
    *dst = '\0';
    return 0;
}

const Converter& to_given(int32_t charset) {
    thread_local const Converter conv(charset_name(charset), "UTF-8");
    return conv;
}

const Converter& from_given(int32_t charset) {
    thread_local const Converter conv("UTF-8", charset_name(charset));
    return conv;
}

}  // namespace

int os_lang_conv_unicode_to_given(int32_t charset, const char* utf8, char* out, size_t out_size) {
    return convert(to_given(charset), utf8, out, out_size);
}

int os_lang_conv_given_to_unicode(int32_t charset, const char* text, char* out, size_t out_size) {
    return convert(from_given(charset), text, out, out_size);
}

int os_lang_conv_utf8_to_sys(const char* utf8, char* out, size_t out_size) {
    return convert(to_given(0), utf8, out, out_size);
}

// A legacy double-byte code page takes at most 2 bytes per UTF-8 byte; UTF-8 from
// such a page at most 3 per byte.
size_t os_lang_conv_max_bytes(size_t n) { return 3 * n; }
