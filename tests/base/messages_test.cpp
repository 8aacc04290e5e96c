// Message catalogue: stored encodings checked against the C library's
// character-set converters, language selection and locale detection.
#include "base/messages.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "base/message_slots.h"
#include "base/message_tables.h"
#include "base/status_text.h"
#include "vantrel/encoder.h"

namespace vantrel {
namespace {

// Converts with iconv; nullopt when the text has no form in `to`.
std::optional<std::string> convert(const std::string& text, const char* from, const char* to) {
    // iconv_open takes the target first, the reverse of this function's parameter order.
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string in = text;
    // One input byte yields at most one character here and UTF-8 needs at most four bytes for it,
    // so the output fits without a second round.
    std::string out(text.size() * 4 + 16, '\0');
    char* ip = in.data();
    size_t il = in.size();
    char* op = out.data();
    size_t ol = out.size();
    // iconv moves ip and op forward and lowers il and ol by what it consumed and wrote. It returns
    // -1 for bytes that are invalid, cut short or without a form in the target.
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    // Closed before the result is looked at, so the failing path releases the descriptor too.
    iconv_close(cd);
    if (r == static_cast<size_t>(-1)) return std::nullopt;
    // ol is the room left over: 3 input bytes give a buffer of 28, and if 2 bytes were written ol
    // is 26 and the result is cut to 2.
    out.resize(out.size() - ol);
    return out;
}

// Copies the stored bytes as they are, with no language selection or conversion in between.
std::string slot(int table, int n) {
    return message_tables[table][n];
}

class Catalogue : public testing::Test {};

// The expected texts are written as UTF-8 and converted to the table's character set, then
// compared byte for byte. A row saved in another encoding fails: u umlaut is 0x81 in CP850 but
// 0xFC in ISO-8859-1.
TEST_F(Catalogue, TellingRowsAreStoredInTheirEncodings) {
    struct Case {
        int table;
        int slot;
        const char* utf8;
        const char* charset;
    };
    const Case cases[] = {
        {TABLE_GERMAN, 20, "Ung\u00fctiger Option\n", "CP850"},
        {TABLE_GERMAN, 34, "\nResult\nZeit", "CP850"},
        {TABLE_GERMAN, 66, "Bet\u00e4tigen Sie die Enter-Taste.\n", "CP850"},
        {TABLE_GERMAN, 68, "Fertig", "CP850"},
        {TABLE_GERMAN, 79, "Unterbrechung!", "CP850"},
        {TABLE_GERMAN, 85, "\n\u00fcberschreiben? (j/n)", "CP850"},
        {TABLE_SPANISH, 20, "opci\u00f3n incorrecta\n", "ISO-8859-1"},
        {TABLE_SPANISH, 34, "\nFin de la codificaci\u00f3n\nTiempo", "ISO-8859-1"},
        {TABLE_SPANISH, 66, "pulse return.\n", "ISO-8859-1"},
        {TABLE_SPANISH, 68, "Finalizado", "ISO-8859-1"},
        {TABLE_SPANISH, 79, "Interrumpido", "ISO-8859-1"},
        {TABLE_SPANISH, 85, "\n\u00bfsobreescribir?(s/n)", "ISO-8859-1"},
        {TABLE_JAPANESE, 66,
         "\u30ea\u30bf\u30fc\u30f3\u30ad\u30fc\u3092\u62bc\u3057\u3066\u304f\u3060\u3055\u3044\n",
         "EUC-JP"},
        {TABLE_JAPANESE, 68, "\u6b63\u5e38\u306b\u7d42\u4e86\u3057\u307e\u3057\u305f", "EUC-JP"},
        {TABLE_JAPANESE, 79, "\u4e2d\u65ad\u3057\u307e\u3057\u305f", "EUC-JP"},
        {TABLE_JAPANESE, 85,
         "\u4e0a\u66f8\u304d\u3057\u3066\u3088\u308d\u3057\u3044\u3067\u3059\u304b?(y/n)",
         "EUC-JP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        auto expected = convert(c.utf8, "UTF-8", c.charset);
        // A converter the system lacks also gives nullopt, so the test stops here instead of
        // dereferencing it.
        ASSERT_TRUE(expected.has_value());
        EXPECT_EQ(slot(c.table, c.slot), *expected);
    }
}

// 0xC4 is a valid CP850 byte as well, a line-drawing character, so a conversion check could not
// tell it from a misplaced umlaut. The byte itself is therefore searched for in every German slot.
TEST_F(Catalogue, GermanSlot58HoldsTheOneLatin1Byte) {
    for (int n = 0; n < kMessageSlots; ++n) {
        const std::string s = slot(TABLE_GERMAN, n);
        if (n == 58)
            EXPECT_NE(s.find('\xC4'), std::string::npos);
        else
            EXPECT_EQ(s.find('\xC4'), std::string::npos) << n;
    }
    // Read as Latin-1 the slot begins the word "Aendert" with a capital umlaut.
    auto utf8 = convert(slot(TABLE_GERMAN, 58), "ISO-8859-1", "UTF-8");
    ASSERT_TRUE(utf8);
    EXPECT_NE(utf8->find("\u00c4ndert"), std::string::npos);
}

TEST_F(Catalogue, EveryTableIsCompleteAndSafeAsAFormat) {
    // Listed in the order of the table indices, since t picks both the table and its character
    // set.
    const char* charsets[4] = {"EUC-JP", "ASCII", "CP850", "ISO-8859-1"};
    for (int t = 0; t < 4; ++t) {
        for (int n = 0; n < kMessageSlots; ++n) {
            SCOPED_TRACE(std::to_string(t) + "/" + std::to_string(n));
            const std::string s = slot(t, n);
            EXPECT_FALSE(s.empty());
            EXPECT_LE(s.size(), 99u);
            EXPECT_EQ(s.find('%'), std::string::npos);  // texts serve as printf formats
            // German slot 58 is meant to be read as ISO-8859-1, which the test above covers.
            if (t != TABLE_GERMAN || n != 58) {
                EXPECT_TRUE(convert(s, charsets[t], "UTF-8").has_value());
            }
        }
        // rfind with position 0 can match only at the start, so a result of 0 means the text
        // begins with the word.
        EXPECT_EQ(slot(t, 37).rfind("vantrel", 0), 0u);
    }
    // Slots that carry the same option words in every language.
    for (int t = 0; t < 4; ++t) {
        EXPECT_NE(slot(t, 46).find("{3dn,mmx,kni(sse),e3dn}"), std::string::npos);
        EXPECT_NE(slot(t, 67).find("-lang {sjis,eucjp,eng,ger,esp}"), std::string::npos);
        EXPECT_NE(slot(t, 5).find("-b[r]"), std::string::npos);
    }
}

TEST_F(Catalogue, LanguageCodesSelectTheirTables) {
    const std::string slot68_eucjp =
        *convert("\u6b63\u5e38\u306b\u7d42\u4e86\u3057\u307e\u3057\u305f", "UTF-8", "EUC-JP");
    const std::string slot68_sjis =
        *convert("\u6b63\u5e38\u306b\u7d42\u4e86\u3057\u307e\u3057\u305f", "UTF-8", "SHIFT_JIS");
    // If both encodings gave the same bytes, the comparisons below could not show which form was
    // returned.
    ASSERT_NE(slot68_eucjp, slot68_sjis);

    LanguageChoice c;
    EXPECT_EQ(c.select(LANG_GER), LANG_GER);
    EXPECT_STREQ(c.text(MSG_STATUS_OK), "Fertig");
    // Looks the status up through the table the choice now holds, so select must have updated the
    // table and not just the code.
    EXPECT_STREQ(status_text_in(c.table, ST_INTERRUPTED), "Unterbrechung!");
    EXPECT_EQ(c.select(LANG_ESP), LANG_ESP);
    EXPECT_STREQ(c.text(MSG_STATUS_OK), "Finalizado");
    EXPECT_EQ(c.select(LANG_EUCJP), LANG_EUCJP);
    EXPECT_EQ(std::string(c.text(MSG_STATUS_OK)), slot68_eucjp);
    // Both Japanese forms are readable at once: choosing one changes nothing
    // for whoever reads the other.
    LanguageChoice other;
    EXPECT_EQ(other.select(LANG_SJIS), LANG_SJIS);
    EXPECT_EQ(std::string(other.text(MSG_STATUS_OK)), slot68_sjis);
    EXPECT_EQ(std::string(c.text(MSG_STATUS_OK)), slot68_eucjp);
    EXPECT_EQ(slot(TABLE_JAPANESE, 68), slot68_eucjp);  // the stored table stays EUC-JP
    c.select(LANG_ENG);
    EXPECT_STREQ(c.text(MSG_STATUS_OK), "Complete");
    // An unknown code is stored but keeps the table in force.
    EXPECT_EQ(c.select(9), 9);
    EXPECT_EQ(c.code, 9);
    EXPECT_STREQ(c.text(MSG_STATUS_OK), "Complete");
    // The same from the Shift-JIS form: an unknown code must not drop the choice back to the
    // stored EUC-JP bytes.
    EXPECT_EQ(other.select(9), 9);
    EXPECT_EQ(std::string(other.text(MSG_STATUS_OK)), slot68_sjis);
}

// Each form is decoded to UTF-8 from its own encoding, so equal results mean the same characters
// although the bytes differ.
TEST_F(Catalogue, ShiftJisFormOfTheWholeJapaneseTableMatchesIconv) {
    for (int n = 0; n < kMessageSlots; ++n) {
        auto utf8 = convert(message_in(LANG_SJIS, n), "SHIFT_JIS", "UTF-8");
        ASSERT_TRUE(utf8) << n;
        EXPECT_EQ(*utf8, *convert(message_in(LANG_EUCJP, n), "EUC-JP", "UTF-8")) << n;
    }
}

// Every assigned JIS X 0208 character converts as the C library converts it.
TEST(JisConversion, AgreesWithIconvOverTheWholeCharacterSet) {
    int checked = 0;
    // Rows and cells both run from 0x21 to 0x7E, which makes 94 * 94 = 8836 pairs to try.
    for (int j1 = 0x21; j1 <= 0x7E; ++j1) {
        for (int j2 = 0x21; j2 <= 0x7E; ++j2) {
            // EUC-JP is the JIS pair with the high bit set in both bytes: 0x24 0x22 becomes 0xA4
            // 0xA2, which is 0x82 0xA0 in Shift-JIS.
            std::string euc = {static_cast<char>(j1 | 0x80), static_cast<char>(j2 | 0x80)};
            auto sjis = convert(euc, "EUC-JP", "SHIFT_JIS");
            if (!sjis || sjis->size() != 2) continue;  // unassigned cell
            // The converters work in place on a terminated string; the zeroed rest of the buffer
            // ends it after the two bytes.
            char buf[8] = {};
            std::memcpy(buf, euc.data(), 2);
            euc_to_sjis(buf);
            ASSERT_EQ(std::string(buf), *sjis) << std::hex << j1 << " " << j2;
            // Converting the result back must restore the starting bytes, so both directions are
            // checked for each assigned character.
            sjis_to_euc(buf);
            ASSERT_EQ(std::string(buf), euc) << std::hex << j1 << " " << j2;
            ++checked;
        }
    }
    // Skipped cells raise no failure, so without this count a missing iconv converter would let
    // the test pass with nothing compared.
    EXPECT_GT(checked, 6000);
}

// Both strings end in a lead byte with only the terminator after it. A converter that took the two
// as a pair would overwrite the terminator and run past the array, so the lone byte has to stay
// unchanged.
TEST(JisConversion, AsciiStaysAndALoneLeadByteIsNotOverrun) {
    char text[] = "ab\xA4\xA2 c\xA4";
    euc_to_sjis(text);
    EXPECT_STREQ(text, "ab\x82\xA0 c\xA4");
    char sj[] = "x\x82\xA0y\x82";
    sjis_to_euc(sj);
    EXPECT_STREQ(sj, "x\xA4\xA2y\x82");
}

class LocaleDetection : public testing::Test {
  protected:
    // Clears the variables so that the locale of whoever runs the tests cannot decide a result. An
    // unset variable is saved as nullopt, which keeps it distinct from one set to an empty string.
    void SetUp() override {
        for (const char* v : kVars) {
            const char* old = std::getenv(v);
            saved_.push_back(old ? std::optional<std::string>(old) : std::nullopt);
            unsetenv(v);
        }
    }
    // Runs after a failed assertion as well. saved_ was filled in the order of kVars, so index i
    // restores the right variable.
    void TearDown() override {
        for (size_t i = 0; i < 3; ++i) {
            if (saved_[i])
                setenv(kVars[i], saved_[i]->c_str(), 1);
            else
                unsetenv(kVars[i]);
        }
    }
    // The cases below fill their values array in this same order.
    static constexpr const char* kVars[3] = {"LC_MESSAGES", "LC_ALL", "LANG"};
    std::vector<std::optional<std::string>> saved_;
};

TEST_F(LocaleDetection, VariablesInOrderWithUnmatchedValuesSkipped) {
    struct Case {
        const char* lc_messages;
        const char* lc_all;
        const char* lang;
        int expected;
    };
    // An unmatched value passes the decision on: fr_FR is skipped and LANG gives German. A matched
    // one ends it: POSIX in LC_ALL gives English although LANG says ja_JP, and es in LC_MESSAGES
    // beats de and ja. Case is ignored, as JA_jp.SJIS shows. The whole value has to match, suffix
    // included: de_DE.iso-8859-1 is German, while de_DE.UTF-8 falls through to English.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, LANG_ENG},
        {"fr_FR", nullptr, "de_DE.ISO-8859-1", LANG_GER},
        {nullptr, "POSIX", "ja_JP", LANG_ENG},
        {nullptr, nullptr, "JA_jp.SJIS", LANG_SJIS},
        {nullptr, nullptr, "de_DE.UTF-8", LANG_ENG},
        {nullptr, nullptr, "de_DE.iso-8859-1", LANG_GER},
        {"c", nullptr, "de", LANG_ENG},
        {nullptr, nullptr, "de_LU", LANG_GER},
        {nullptr, nullptr, "es_SV.ISO-8859-1", LANG_ESP},
        {nullptr, nullptr, "es_MX", LANG_ESP},
        {nullptr, nullptr, "es_CL", LANG_ENG},
        {nullptr, nullptr, "ja_JP.mscode", LANG_SJIS},
        {nullptr, nullptr, "ja", LANG_SJIS},
        {nullptr, nullptr, "ja_JP.eucJP", LANG_EUCJP},
        {nullptr, nullptr, "japanese", LANG_EUCJP},
        {nullptr, nullptr, "ja_JP.ujis", LANG_EUCJP},
        {nullptr, nullptr, "ja_JP.SJIS.ISO-8859-1", LANG_ENG},
        {"", "xx", "esp", LANG_ENG},
        {"es", "de", "ja", LANG_ESP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lc_messages ? c.lc_messages : "-") + " " +
                     (c.lc_all ? c.lc_all : "-") + " " + (c.lang ? c.lang : "-"));
        const char* values[3] = {c.lc_messages, c.lc_all, c.lang};
        // Each case sets or unsets all three variables, so nothing carries over from the case
        // before.
        for (int i = 0; i < 3; ++i) {
            if (values[i])
                setenv(kVars[i], values[i], 1);
            else
                unsetenv(kVars[i]);
        }
        EXPECT_EQ(detect_language(), c.expected);
    }
}

TEST_F(LocaleDetection, CodeZeroDetectsFromTheEnvironment) {
    // SetUp has cleared the other two variables, so LANG alone decides.
    setenv("LANG", "de_CH", 1);
    LanguageChoice c;
    // select returns the language it detected, not the code it was given.
    EXPECT_EQ(c.select(LANG_DETECT), LANG_GER);
    EXPECT_STREQ(c.text(MSG_STATUS_OK), "Fertig");
}

}  // namespace
}  // namespace vantrel
