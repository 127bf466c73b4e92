#include <shell/bridge/js_text.h>

#include <gtest/gtest.h>

namespace {

TEST(JsText, LoneSurrogatesArriveAsReplacementCharacters)
{
    struct Case {
        char const* source; // a script whose value is the text
        std::string text;
    };
    Case const cases[] = {
        { "'plain'", "plain" },
        { "'Ходячий замок'", "Ходячий замок" },
        { "'\\u00e9t\\u00e9'", "été" }, // a one-byte string in the engine
        { "'a\\u0000b'", std::string("a\0b", 3) },
        { "'\\ud83d\\ude00'", "\xF0\x9F\x98\x80" },
        // A piece cut inside a pair: each half on its own.
        { "'P0-\\ud83d'", "P0-\xEF\xBF\xBD" },
        { "'\\ude00-P1-TAIL'", "\xEF\xBF\xBD-P1-TAIL" },
        { "'x\\ud800\\ud800y'", "x\xEF\xBF\xBD\xEF\xBF\xBDy" },
        { "'\\udfff\\ud83d\\ude00\\ud800'", "\xEF\xBF\xBD\xF0\x9F\x98\x80\xEF\xBF\xBD" },
        { "'x'.repeat(300000) + '\\ud800' + 'y'", std::string(300000, 'x') + "\xEF\xBF\xBDy" },
        { "''", "" },
    };
    g_autoptr(JSCContext) context = jsc_context_new();
    for (auto const& c : cases) {
        g_autoptr(JSCValue) value = jsc_context_evaluate(context, c.source, -1);
        ASSERT_TRUE(jsc_value_is_string(value)) << c.source;
        EXPECT_EQ(shell::js_text(value), c.text) << c.source;
    }
    // Texts of a second context (the engine makes a new one after a while).
    g_autoptr(JSCContext) later = jsc_context_new();
    g_autoptr(JSCValue) value = jsc_context_evaluate(later, "'a\\ud800'", -1);
    EXPECT_EQ(shell::js_text(value), "a\xEF\xBF\xBD");
}

}
