// The charset of the general codec's texts, and the text conversion that
// every converter of the codec goes through.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

// Charset id given to every text conversion of the codec; 0 from start-up.
extern std::atomic<int32_t> g_nCodecCharset;

// Sets g_nCodecCharset, unchecked.
void set_codec_charset(int32_t id);

// A record text (codec charset) -> its wire form.
std::string codec_text_to_wire(std::string_view text);
// A wire text -> the codec charset.
std::string codec_text_from_wire(std::string_view text);
// The same into `out`, reusing its storage.
void codec_text_to_wire(std::string_view text, std::string& out);
void codec_text_from_wire(std::string_view text, std::string& out);
// The wire form as a view: of `text` when it crosses unchanged, else of `scratch`.
std::string_view codec_text_to_wire_view(std::string_view text, std::string& scratch);
