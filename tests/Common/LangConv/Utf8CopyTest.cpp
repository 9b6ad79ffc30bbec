// UTF-8 to UTF-8 conversion takes a checked copy instead of iconv: it must give what
// iconv gives, result and bytes, for well-formed and ill-formed texts alike.
#include <gtest/gtest.h>

#include <iconv.h>

#include <cstring>
#include <string>
#include <vector>

#include "Common/LangConv/LangConv.h"
#include "Platform/tzOS/tzOS.h"

namespace {

// The reference: iconv itself. 0 and the output, or -1.
int by_iconv(const std::string& in, std::string& out, size_t out_size) {
    iconv_t cd = iconv_open("UTF-8", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return -2;
    std::vector<char> buf(out_size, '\0');
    char* src = const_cast<char*>(in.c_str());
    size_t src_left = std::strlen(in.c_str());
    char* dst = buf.data();
    size_t dst_left = out_size - 1;
    size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
    if (rc != static_cast<size_t>(-1)) rc = iconv(cd, nullptr, nullptr, &dst, &dst_left);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1)) return -1;
    *dst = '\0';
    out = buf.data();
    return 0;
}

TEST(Utf8Copy, AgreesWithIconv) {
    const std::vector<std::string> texts = {
        "plain ascii",
        "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",  // 2-, 3- and 4-byte forms
        "\xC0\x80",                                        // overlong NUL
        "\xE0\x80\xAF",                                    // overlong '/'
        "\xED\xA0\x80",                                    // surrogate
        "\xF4\x90\x80\x80",                                // above U+10FFFF
        "\xF5\x80\x80\x80",
        "\xF8\x88\x80\x80\x80",                            // five and six bytes
        "\xF8\x80\x80\x80\x80",
        "\xFD\xBF\xBF\xBF\xBF\xBF",
        "\xFC\x83\xBF\xBF\xBF\xBF",
        "\xF0\x8F\xBF\xBF",
        "\xED\xBF\xBF",
        "\xFE\xFF",
        "\xE2\x82",                                        // cut short
        "ab\xFF",
        "\x80",
        std::string("ok\0\xFF", 4),                        // NUL ends the text
        "\xEF\xBF\xBF\xF4\x8F\xBF\xBF",                    // highest code points
    };
    for (const std::string& t : texts) {
        for (const size_t out_size : {t.size() * 3 + 1, t.size() + 1, t.size() > 0 ? t.size() : 1}) {
            SCOPED_TRACE(testing::PrintToString(t) + " in " + std::to_string(out_size));
            std::string want;
            const int ref = by_iconv(t, want, out_size);
            std::vector<char> out(out_size, 'x');
            const int rc = os_lang_conv_given_to_unicode(0, t.c_str(), out.data(), out.size());
            EXPECT_EQ(ref == 0, rc == 0);
            if (ref == 0 && rc == 0) {
                EXPECT_EQ(want, std::string(out.data()));
            }
        }
    }
}

TEST(Utf8Copy, IllFormedTextCrossesUnchanged) {
    const std::string bad = "pw\xFF\xFE";
    EXPECT_EQ(bad, lang_conv_to_unicode(0, bad));
    EXPECT_EQ(bad, lang_conv_from_unicode(0, bad));
    EXPECT_EQ("\xE6\xB8\xA9\xE5\xBA\xA6", lang_conv_from_unicode(0, "\xE6\xB8\xA9\xE5\xBA\xA6"));
}

}  // namespace
