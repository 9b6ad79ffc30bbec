// Text conversion between the wire form (UTF-8) and a charset, by charset id.
// An empty text gives an empty text without a call; a failed conversion keeps the input.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Received text -> the charset that `charset` names.
std::string lang_conv_from_unicode(int32_t charset, std::string_view text);
// Local text in `charset` -> the wire form.
std::string lang_conv_to_unicode(int32_t charset, std::string_view text);
// The same into `out`, whose storage is reused (the decoders refill the same records).
void lang_conv_from_unicode(int32_t charset, std::string_view text, std::string& out);
void lang_conv_to_unicode(int32_t charset, std::string_view text, std::string& out);
// The wire form of `text` without a copy where the conversion leaves it as it is: a view
// of `text` itself, or else of `scratch`, which then holds the converted text.
std::string_view lang_conv_to_unicode_view(int32_t charset, std::string_view text,
                                           std::string& scratch);
