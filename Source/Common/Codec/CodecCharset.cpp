/*
 * Keeps one process-wide charset id and routes each of the codec's text conversions through
 * LangConv with it. A call to set_codec_charset therefore affects every later conversion on any
 * thread. Relaxed atomics guarantee only that the id itself is read whole, not any ordering with
 * other memory.
 */
#include "Common/Codec/CodecCharset.h"

#include "Common/LangConv/LangConv.h"

std::atomic<int32_t> g_nCodecCharset{0};

void set_codec_charset(int32_t id) { g_nCodecCharset.store(id, std::memory_order_relaxed); }

std::string codec_text_to_wire(std::string_view text) {
    return lang_conv_to_unicode(g_nCodecCharset.load(std::memory_order_relaxed), text);
}

std::string codec_text_from_wire(std::string_view text) {
    return lang_conv_from_unicode(g_nCodecCharset.load(std::memory_order_relaxed), text);
}

void codec_text_to_wire(std::string_view text, std::string& out) {
    lang_conv_to_unicode(g_nCodecCharset.load(std::memory_order_relaxed), text, out);
}

void codec_text_from_wire(std::string_view text, std::string& out) {
    lang_conv_from_unicode(g_nCodecCharset.load(std::memory_order_relaxed), text, out);
}

// The result may point into scratch, so scratch must outlive any use of the view.
std::string_view codec_text_to_wire_view(std::string_view text, std::string& scratch) {
    return lang_conv_to_unicode_view(g_nCodecCharset.load(std::memory_order_relaxed), text, scratch);
}
