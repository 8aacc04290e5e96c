/*
 * Looks up fixed texts by language and slot, and works out which language is in force. A request
 * passes through resolve_language, which reads the environment only for LANG_DETECT;
 * LanguageChoice::select then keeps the table that its later message_in calls read. The Japanese
 * texts serve two codes: LANG_EUCJP reads them as stored, LANG_SJIS reads a copy that euc_to_sjis
 * has rewritten slot by slot.
 */
#include "base/messages.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base/message_tables.h"

namespace vantrel {

namespace {

using Table = char[kMessageSlots][kMessageBytes];

// The Shift_JIS form of the Japanese table, converted on first use; a
// function-local static is built exactly once even with threads racing.
const Table& sjis_table() {
    struct Converted {
        Table slots;
        Converted() {
            std::memcpy(slots, message_tables[TABLE_JAPANESE], sizeof slots);
            for (auto& slot : slots) euc_to_sjis(slot);
        }
    };
    static const Converted converted;
    return converted.slots;
}

// Bytes 0xA1 to 0xDF are left out: in Shift_JIS they are half-width katakana, one byte each, and
// must not swallow the byte after them.
bool is_sjis_lead(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// Locale values of one language, compared without regard to ASCII case.
bool matches_any(const char* value, const char* const* names, bool latin1_suffix) {
    for (const char* const* n = names; *n != nullptr; ++n) {
        if (strcasecmp(value, *n) == 0) return true;
        if (latin1_suffix) {
            char with_suffix[64];
            std::snprintf(with_suffix, sizeof with_suffix, "%s.ISO-8859-1", *n);
            if (strcasecmp(value, with_suffix) == 0) return true;
        }
    }
    return false;
}

int language_of_locale(const char* value) {
    static const char* const english[] = {"C", "POSIX", nullptr};
    static const char* const german[] = {"de",    "de_AT", "de_BE", "de_CH",
                                         "de_DE", "de_LU", nullptr};
    static const char* const spanish[] = {"es",    "es_ES", "es_AR", "es_DO", "es_GT", "es_HN",
                                          "es_MX", "es_PA", "es_PE", "es_SV", nullptr};
    static const char* const sjis[] = {"ja",      "ja_JP",        "ja_JP.SJIS",
                                       "ja.SJIS", "ja_JP.mscode", nullptr};
    static const char* const eucjp[] = {"japanese", "ja_JP.euc",  "ja_JP.eucjp", "ja_JP.ujis",
                                        "Jp_JP",    "ja_JP.AJEC", "ja_JP.EUC",   "ja_JP.eucJP",
                                        "eucJP",    nullptr};
    if (matches_any(value, english, false)) return LANG_ENG;
    if (matches_any(value, german, true)) return LANG_GER;
    if (matches_any(value, spanish, true)) return LANG_ESP;
    if (matches_any(value, sjis, false)) return LANG_SJIS;
    if (matches_any(value, eucjp, false)) return LANG_EUCJP;
    // 0 is free to mean "no match" because the codes of real languages start at 1.
    return 0;
}

}  // namespace

// n is used as an index as it comes, so it must lie in 0 to kMessageSlots - 1.
const char* message_in(int table, int n) {
    switch (table) {
        case LANG_SJIS:
            return sjis_table()[n];
        case LANG_EUCJP:
            return message_tables[TABLE_JAPANESE][n];
        case LANG_GER:
            return message_tables[TABLE_GERMAN][n];
        case LANG_ESP:
            return message_tables[TABLE_SPANISH][n];
        default:
            return message_tables[TABLE_ENGLISH][n];
    }
}

int detect_language() {
    // An unset variable and an unrecognised value both pass the turn on: LC_MESSAGES=fr_FR with
    // LANG=de_DE gives LANG_GER when LC_ALL is unset.
    for (const char* var : {"LC_MESSAGES", "LC_ALL", "LANG"}) {
        const char* value = std::getenv(var);
        if (value == nullptr) continue;
        int code = language_of_locale(value);
        if (code != 0) return code;
    }
    return LANG_ENG;
}

int resolve_language(int code) {
    return code == LANG_DETECT ? detect_language() : code;
}

int LanguageChoice::select(int requested) {
    code = resolve_language(requested);
    // This test keeps table within LANG_SJIS to LANG_ESP: after German, select(9) returns 9 but
    // the texts stay German.
    if (code >= LANG_SJIS && code <= LANG_ESP) table = code;
    return code;
}

// Works in place, as a converted character takes two bytes in both encodings. Two EUC rows share
// one Shift_JIS lead byte, the odd row taking the lower trail bytes: A5 A2 has row 0x25 and
// becomes 83 41, A4 A2 has row 0x24 and becomes 82 A0.
void euc_to_sjis(char* text) {
    auto* p = reinterpret_cast<unsigned char*>(text);
    while (*p != 0) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        if (p[1] == 0) break;  // a lone lead byte at the end stays as it is
        unsigned j1 = p[0] & 0x7Fu;
        unsigned j2 = p[1] & 0x7Fu;
        unsigned lead = (j1 + 1) / 2 + (j1 <= 0x5E ? 0x70u : 0xB0u);
        unsigned trail;
        if (j1 & 1u) {
            trail = j2 + 0x1F;
            // 0x7F is not a Shift_JIS trail byte, so values from there on move up by one.
            if (trail >= 0x7F) ++trail;
        } else {
            trail = j2 + 0x7E;
        }
        p[0] = static_cast<unsigned char>(lead);
        p[1] = static_cast<unsigned char>(trail);
        p += 2;
    }
}

void sjis_to_euc(char* text) {
    auto* p = reinterpret_cast<unsigned char*>(text);
    while (*p != 0) {
        if (!is_sjis_lead(*p)) {
            ++p;
            continue;
        }
        if (p[1] == 0) break;
        unsigned lead = p[0];
        unsigned trail = p[1];
        unsigned base = lead <= 0x9F ? lead - 0x70 : lead - 0xB0;
        unsigned j1, j2;
        // Trail bytes from 0x9F up mark an even row: 82 A0 gives back A4 A2, while 83 41, below
        // the limit, gives A5 A2.
        if (trail >= 0x9F) {
            j1 = base * 2;
            j2 = trail - 0x7E;
        } else {
            j1 = base * 2 - 1;
            j2 = trail >= 0x80 ? trail - 0x20 : trail - 0x1F;
        }
        p[0] = static_cast<unsigned char>(j1 | 0x80);
        p[1] = static_cast<unsigned char>(j2 | 0x80);
        p += 2;
    }
}

}  // namespace vantrel
