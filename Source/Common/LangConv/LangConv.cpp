#include "Common/LangConv/LangConv.h"

#include "Platform/tzOS/tzOS.h"

#include <cstring>
#include <vector>

namespace {

using ConvFn = int (*)(int32_t, const char*, char*, size_t);

// Texts shorter than this convert through stack buffers: the codecs convert every
// text of every record, and heap traffic dominated that cost.
constexpr size_t kSmallText = 128;

// UTF-8 to UTF-8 is a checked copy through the OS layer, which takes C texts: a NUL
// ends the text when what stands before it is valid, and a failed check keeps the whole
// input. Without a NUL both give the input, so only a NUL needs the check.
std::string_view identity_result(std::string_view text) {
    const void* nul = std::memchr(text.data(), '\0', text.size());
    if (nul == nullptr) return text;
    const size_t n = static_cast<size_t>(static_cast<const char*>(nul) - text.data());
    return os_lang_conv_utf8_valid(text.data(), n) ? text.substr(0, n) : text;
}

// `out` may view the same bytes as `text`: assign copes with that, and the other paths
// copy `text` before they write `out`.
void convert(ConvFn fn, int32_t charset, std::string_view text, std::string& out) {
    if (text.empty()) {
        out.clear();
        return;
    }
    if (os_lang_conv_is_utf8(charset)) {
        const std::string_view kept = identity_result(text);
        out.assign(kept.data(), kept.size());
        return;
    }
    // Sized for the worst case of a multibyte target, plus the NUL.
    const size_t out_size = os_lang_conv_max_bytes(text.size()) + 1;
    if (text.size() < kSmallText) {
        char input[kSmallText];
        char output[4 * kSmallText];
        if (out_size <= sizeof output) {
            std::memcpy(input, text.data(), text.size());
            input[text.size()] = '\0';  // the OS layer takes C texts
            if (fn(charset, input, output, out_size) != 0) {
                out.assign(input, text.size());
            } else {
                out.assign(output);
            }
            return;
        }
    }
    std::string input(text);
    std::vector<char> buffer(out_size);
    if (fn(charset, input.c_str(), buffer.data(), buffer.size()) != 0) {
        out = std::move(input);
    } else {
        out.assign(buffer.data());
    }
}

}  // namespace

std::string lang_conv_from_unicode(int32_t charset, std::string_view text) {
    std::string out;
    convert(&os_lang_conv_unicode_to_given, charset, text, out);
    return out;
}

std::string lang_conv_to_unicode(int32_t charset, std::string_view text) {
    std::string out;
    convert(&os_lang_conv_given_to_unicode, charset, text, out);
    return out;
}

void lang_conv_from_unicode(int32_t charset, std::string_view text, std::string& out) {
    convert(&os_lang_conv_unicode_to_given, charset, text, out);
}

void lang_conv_to_unicode(int32_t charset, std::string_view text, std::string& out) {
    convert(&os_lang_conv_given_to_unicode, charset, text, out);
}

std::string_view lang_conv_to_unicode_view(int32_t charset, std::string_view text,
                                           std::string& scratch) {
    if (text.empty()) return text;
    if (os_lang_conv_is_utf8(charset)) return identity_result(text);
    convert(&os_lang_conv_given_to_unicode, charset, text, scratch);
    return scratch;
}
