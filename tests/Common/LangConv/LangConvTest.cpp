#include "Common/LangConv/LangConv.h"

#include <gtest/gtest.h>

#include <string>
#include <atomic>
#include <thread>
#include <vector>

namespace {

struct Case {
    const char* name;
    std::string input;
    std::string expected;
};

TEST(LangConv, BothDirectionsKeepValidTextAndKeepTheInputOnFailure) {
    const std::string multibyte = "\xE6\xB8\xA9\xE5\xBA\xA6 \xC2\xB0" "C";  // CJK text and a degree sign
    const std::string invalid = "bad\xFF\xFE" "text";                      // not UTF-8
    const Case cases[] = {
        {"empty", "", ""},
        {"ascii", "Tag_01.PV", "Tag_01.PV"},
        {"quotes", "it's \"quoted\"", "it's \"quoted\""},
        {"multibyte", multibyte, multibyte},
        {"invalid input stays as received", invalid, invalid},
        {"truncated sequence stays as received", "abc\xE6\xB8", "abc\xE6\xB8"},
    };
    for (const Case& c : cases) {
        for (int32_t charset : {0, 1, 2}) {
            EXPECT_EQ(lang_conv_from_unicode(charset, c.input), c.expected) << c.name << " charset " << charset;
            EXPECT_EQ(lang_conv_to_unicode(charset, c.input), c.expected) << c.name << " charset " << charset;
        }
    }
}

TEST(LangConv, LongTextsAndEmbeddedNulEndTheText) {
    const std::string long_text(100000, 'x');
    EXPECT_EQ(lang_conv_from_unicode(0, long_text), long_text);
    // The wire text ends at its first NUL, as a C text would.
    EXPECT_EQ(lang_conv_to_unicode(0, std::string("ab\0cd", 5)), "ab");
}

// The into-string forms give what the value forms give, over a string that already
// holds text (the decoders refill the same records), and from a view of that string.
TEST(LangConv, IntoStringMatchesTheValueForms) {
    const std::string inputs[] = {"", "Tag_01.PV", "bad\xFF\xFE" "text", std::string("ab\0cd", 5),
                                  std::string("\xFF\0cd", 4), std::string(300, 'y'), "abc\xE6\xB8"};
    for (const std::string& in : inputs) {
        // The view form gives the same text, and copies nothing when it is the input's.
        std::string scratch;
        const std::string_view view = lang_conv_to_unicode_view(0, in, scratch);
        EXPECT_EQ(std::string(view), lang_conv_to_unicode(0, in));
        EXPECT_TRUE(scratch.empty());
        if (!in.empty()) {
            EXPECT_EQ(view.data(), in.data());
        }

        std::string out = "previous text that is longer than the small buffer";
        lang_conv_from_unicode(0, in, out);
        EXPECT_EQ(out, lang_conv_from_unicode(0, in));
        lang_conv_to_unicode(0, in, out);
        EXPECT_EQ(out, lang_conv_to_unicode(0, in));
        std::string self = in;
        lang_conv_from_unicode(0, self, self);
        EXPECT_EQ(self, lang_conv_from_unicode(0, in));
    }
}

TEST(LangConv, ConvertsOnManyThreadsAtOnce) {
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&wrong, t] {
            for (int i = 0; i < 2000; ++i) {
                const std::string text = "tag" + std::to_string(t) + "_" + std::to_string(i) + "\xC2\xB0";
                if (lang_conv_from_unicode(0, text) != text) ++wrong;
                if (lang_conv_to_unicode(0, "\xFF") != "\xFF") ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
