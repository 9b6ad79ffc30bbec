#include "Common/LangConv/LangConv.h"

#include "Platform/tzOS/tzOS.h"

#include <cstring>
#include <vector>

namespace {

using ConvFn = int (*)(int32_t, const char*, char*, size_t);

// Texts shorter than this convert through stack buffers: the codecs convert every
// text of every record, and heap traffic dominated that cost.
constexpr size_t kSmallText = 128;

std::string convert(ConvFn fn, int32_t charset, std::string_view text) {
    if (text.empty()) return {};
    // Sized for the worst case of a multibyte target, plus the NUL.
    const size_t out_size = os_lang_conv_max_bytes(text.size()) + 1;
    if (text.size() < kSmallText) {
        char input[kSmallText];
        char output[4 * kSmallText];
        if (out_size <= sizeof output) {
            std::memcpy(input, text.data(), text.size());
            input[text.size()] = '\0';  // the OS layer takes C texts
            if (fn(charset, input, output, out_size) != 0) return std::string(text);
            return std::string(output);
        }
    }
    const std::string input(text);
    std::vector<char> buffer(out_size);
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
