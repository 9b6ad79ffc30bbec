#include "Common/LangConv/LangConv.h"

#include "Platform/tzOS/tzOS.h"

#include <vector>

namespace {

using ConvFn = int (*)(int32_t, const char*, char*, size_t);

std::string convert(ConvFn fn, int32_t charset, std::string_view text) {
    if (text.empty()) return {};
    const std::string input(text);  // NUL-terminated for the OS layer
    // Sized for the worst case of a multibyte target, plus the NUL.
    std::vector<char> buffer(os_lang_conv_max_bytes(input.size()) + 1, '\0');
    if (fn(charset, input.c_str(), buffer.data(), buffer.size()) != 0) return input;
    return std::string(buffer.data());
}

}  // namespace

std::string lang_conv_from_unicode(int32_t charset, std::string_view text) {
    return convert(&os_lang_conv_unicode_to_given, charset, text);
}

std::string lang_conv_to_unicode(int32_t charset, std::string_view text) {
    return convert(&os_lang_conv_given_to_unicode, charset, text);
}
