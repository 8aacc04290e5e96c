/*
 * Turns one set of tag fields into the bytes of an ID3v2 or ID3v1 tag. The ID3v2 path validates
 * the whole set before it writes a byte, so the writing helpers can assume decodable text and a
 * recognised cover; frames are then appended to one buffer and their sizes, and last the tag's
 * own, are patched in once known. The ID3v1 path validates nothing up front and instead replaces
 * or cuts what does not fit. Both rest on the same UTF-8 decoder, and the remaining functions help
 * callers fill the set.
 */
#include "bitstream/id3.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace vantrel {

namespace {

// Both versions keep the tag size in 28 bits (four bytes of seven).
constexpr size_t kMaxTagBody = (size_t(1) << 28) - 1;
constexpr int kFrameHeaderBytes = 10;
constexpr uint8_t kLatin1 = 0, kUtf16Bom = 1, kUtf8 = 3;
constexpr uint8_t kFrontCover = 3;

// Decodes one code point at s[i], advancing i. Rejects overlong forms,
// surrogates and values past U+10FFFF, as UTF-8 itself does.
bool next_code_point(std::string_view s, size_t& i, uint32_t& cp) {
    // The cast matters where char is signed: bytes from 0x80 up would otherwise compare as
    // negative.
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    const uint8_t b0 = byte(i);
    int extra;
    uint32_t min;
    if (b0 < 0x80) {
        cp = b0;
        ++i;
        return true;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        extra = 1, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        extra = 2, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        extra = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
        return false;
    }
    // The sequence needs extra + 1 bytes from i on. Every failure leaves i where it was, so a
    // caller that goes on must advance it itself.
    if (s.size() - i <= size_t(extra)) return false;
    for (int k = 1; k <= extra; ++k) {
        const uint8_t b = byte(i + k);
        if ((b & 0xC0) != 0x80) return false;
        cp = cp << 6 | (b & 0x3F);
    }
    // The lead byte alone does not rule out every bad form: E0 80 80 passes the checks above but
    // decodes to 0, below its minimum of 0x800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
    return true;
}

// An empty text is valid; a NUL is refused although it is well-formed UTF-8.
bool valid_text(std::string_view s) {
    uint32_t cp;
    for (size_t i = 0; i < s.size();) {
        if (!next_code_point(s, i, cp) || cp == 0) return false;
    }
    return true;
}

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Both sides of the slash need digits, so "3/" and "/12" fail, and "1/2/3" fails because its
// second part still holds a slash.
bool valid_track(std::string_view s) {
    const size_t slash = s.find('/');
    if (slash == std::string_view::npos) return all_digits(s);
    return all_digits(s.substr(0, slash)) && all_digits(s.substr(slash + 1));
}

bool valid_year(std::string_view s) {
    return s.size() == 4 && all_digits(s);
}

// Overwrites four bytes that must already exist at `at`; nothing is appended.
void put_be32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) out[at + k] = uint8_t(v >> (24 - 8 * k));
}

// Seven bits per byte, the top bit clear: 300 becomes 00 00 02 2C, as 2 * 128 + 44. Bits of v
// above the 28th are dropped, so the range has to be checked elsewhere.
void put_synchsafe(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) out[at + k] = uint8_t(v >> (21 - 7 * k) & 0x7F);
}

// Text of a frame in the version's encoding: UTF-8 as given for v2.4,
// UTF-16 little-endian after a byte-order mark for v2.3. The input has been
// checked, so every sequence decodes.
void put_text(std::vector<uint8_t>& out, int version, std::string_view s) {
    if (version == 4) {
        out.insert(out.end(), s.begin(), s.end());
        return;
    }
    const auto unit = [&](uint32_t u) {
        out.push_back(uint8_t(u));
        out.push_back(uint8_t(u >> 8));
    };
    // Low byte first, so the mark comes out as FF FE. An empty text still gets one.
    unit(0xFEFF);
    uint32_t cp;
    for (size_t i = 0; i < s.size();) {
        next_code_point(s, i, cp);
        if (cp < 0x10000) {
            unit(cp);
        } else {
            // Above U+FFFF a surrogate pair is needed: U+1F600 less 0x10000 is 0xF600, which gives
            // D83D and DE00.
            cp -= 0x10000;
            unit(0xD800 | cp >> 10);
            unit(0xDC00 | (cp & 0x3FF));
        }
    }
}

// The end of a string that another field follows.
void put_terminator(std::vector<uint8_t>& out, int version) {
    // The zero has to be as wide as the text's code unit, two bytes in the UTF-16 of v2.3.
    out.push_back(0);
    if (version == 3) out.push_back(0);
}

uint8_t text_encoding(int version) {
    return version == 4 ? kUtf8 : kUtf16Bom;
}

// Appends frames to a buffer owned by the caller. Each frame method opens with begin, writes its
// body, and passes the returned offset to end, which fills in the size; frames therefore cannot be
// nested or interleaved. An offset is kept rather than a pointer because the buffer may reallocate
// as it grows.
class FrameWriter {
  public:
    FrameWriter(std::vector<uint8_t>& out, int version) : out_(out), version_(version) {}

    void text_frame(const char* id, std::string_view text) {
        const size_t at = begin(id);
        out_.push_back(text_encoding(version_));
        put_text(out_, version_, text);
        end(at);
    }

    void comment_frame(std::string_view description, std::string_view text) {
        const size_t at = begin("COMM");
        out_.push_back(text_encoding(version_));
        out_.insert(out_.end(), {'e', 'n', 'g'});
        put_text(out_, version_, description);
        put_terminator(out_, version_);
        put_text(out_, version_, text);
        end(at);
    }

    void user_text_frame(std::string_view description, std::string_view text) {
        const size_t at = begin("TXXX");
        out_.push_back(text_encoding(version_));
        put_text(out_, version_, description);
        put_terminator(out_, version_);
        put_text(out_, version_, text);
        end(at);
    }

    // The description is empty, so Latin-1 serves both versions and needs
    // no byte-order mark.
    void picture_frame(const char* mime, const std::vector<uint8_t>& image) {
        const size_t at = begin("APIC");
        out_.push_back(kLatin1);
        out_.insert(out_.end(), mime, mime + std::strlen(mime));
        out_.push_back(0);
        out_.push_back(kFrontCover);
        out_.push_back(0);
        out_.insert(out_.end(), image.begin(), image.end());
        end(at);
    }

  private:
    size_t begin(const char* id) {
        const size_t at = out_.size();
        // Copies exactly four characters, so id must have at least that many.
        out_.insert(out_.end(), id, id + 4);
        out_.resize(at + kFrameHeaderBytes, 0);  // size and flags, flags stay 0
        return at;
    }

    // Sizes past the field's range are caught on the whole tag, which holds
    // every frame.
    void end(size_t at) {
        // The frame size leaves out its own ten-byte header. The versions store it differently:
        // 200 is 00 00 01 48 in v2.4 and 00 00 00 C8 in v2.3.
        const auto size = uint32_t(out_.size() - at - kFrameHeaderBytes);
        if (version_ == 4)
            put_synchsafe(out_, at + 4, size);
        else
            put_be32(out_, at + 4, size);
    }

    std::vector<uint8_t>& out_;
    int version_;
};

// A text frame ID and the text it carries, in the order they are written.
struct TextFrame {
    const char* id;
    // A view, not a copy: the tag set must outlive it.
    std::string_view text;
};

// Only the year's frame ID depends on the version, so duplicate checks must use the version being
// rendered.
std::array<TextFrame, 6> field_frames(const TagSet& t, int version) {
    return {{{"TIT2", t.title},
             {"TPE1", t.artist},
             {"TALB", t.album},
             {version == 4 ? "TDRC" : "TYER", t.year},
             {"TRCK", t.track},
             {"TCON", t.genre}}};
}

}  // namespace

// TXXX is refused because it also needs a description and has its own list.
bool valid_text_frame_id(std::string_view id) {
    if (id.size() != 4 || id[0] != 'T' || id == "TXXX") return false;
    for (char c : id) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

bool is_empty(const TagSet& t) {
    // Only the texts are looked at, so the version passed here makes no difference.
    for (const TextFrame& f : field_frames(t, 4)) {
        if (!f.text.empty()) return false;
    }
    return t.comment.empty() && t.extra_text.empty() && t.user_text.empty() && t.cover.empty() &&
           !t.has_gapless;
}

// Reports the first problem found, with the list index only for entries of extra_text and
// user_text.
TagProblem check_tags(const TagSet& t, int version) {
    if (version != 3 && version != 4) return {TagStatus::bad_version};
    const auto fields = field_frames(t, version);
    for (const TextFrame& f : fields) {
        if (!valid_text(f.text)) return {TagStatus::bad_text};
    }
    if (!valid_text(t.comment)) return {TagStatus::bad_text};
    if (!t.year.empty() && !valid_year(t.year)) return {TagStatus::bad_year};
    if (!t.track.empty() && !valid_track(t.track)) return {TagStatus::bad_track};
    if (!t.cover.empty() && cover_mime_type(t.cover) == nullptr) return {TagStatus::bad_image};

    for (size_t k = 0; k < t.extra_text.size(); ++k) {
        const auto& [id, text] = t.extra_text[k];
        const int index = int(k);
        if (!valid_text_frame_id(id)) return {TagStatus::bad_frame_id, index};
        if (!valid_text(text)) return {TagStatus::bad_text, index};
        if (text.empty()) continue;  // writes nothing, so clashes with nothing
        if (id == "TRCK" && !valid_track(text)) return {TagStatus::bad_track, index};
        // A clash needs text on both sides: an extra TIT2 is fine while the title is empty. An
        // extra TYER clashes with the year in v2.3 but not in v2.4, where the year is written as
        // TDRC.
        for (const TextFrame& f : fields) {
            if (!f.text.empty() && id == f.id) return {TagStatus::duplicate_frame, index};
        }
        // Looking only at earlier entries makes the later one of two duplicates the one reported.
        for (size_t j = 0; j < k; ++j) {
            if (!t.extra_text[j].second.empty() && t.extra_text[j].first == id)
                return {TagStatus::duplicate_frame, index};
        }
    }
    // A user text frame is told apart by its description alone.
    for (size_t k = 0; k < t.user_text.size(); ++k) {
        const auto& [description, text] = t.user_text[k];
        const int index = int(k);
        if (!valid_text(description) || !valid_text(text)) return {TagStatus::bad_text, -1, index};
        if (text.empty()) continue;
        for (size_t j = 0; j < k; ++j) {
            if (!t.user_text[j].second.empty() && t.user_text[j].first == description)
                return {TagStatus::duplicate_frame, -1, index};
        }
    }
    return {};
}

TagStatus render_id3v2(const TagSet& t, int version, std::vector<uint8_t>& out,
                       size_t padding_bytes) {
    out.clear();
    const TagProblem problem = check_tags(t, version);
    if (problem.status != TagStatus::ok) return problem.status;
    // Refuse before building anything that large.
    if (padding_bytes > kMaxTagBody || t.cover.size() > kMaxTagBody - padding_bytes)
        return TagStatus::too_large;

    // Bytes 6 to 9 are a placeholder for the tag size, patched at the end.
    out.insert(out.end(), {'I', 'D', '3', uint8_t(version), 0, 0, 0, 0, 0, 0});
    FrameWriter w(out, version);
    for (const TextFrame& f : field_frames(t, version)) {
        if (!f.text.empty()) w.text_frame(f.id, f.text);
    }
    for (const auto& [id, text] : t.extra_text) {
        if (!text.empty()) w.text_frame(id.c_str(), text);
    }
    for (const auto& [description, text] : t.user_text) {
        if (!text.empty()) w.user_text_frame(description, text);
    }
    if (!t.comment.empty()) w.comment_frame("", t.comment);
    if (t.has_gapless) w.comment_frame("iTunSMPB", itunsmpb_text(t.delay, t.padding, t.samples));
    // check_tags has refused covers without a known signature, so the MIME type is not null here.
    if (!t.cover.empty()) w.picture_frame(cover_mime_type(t.cover), t.cover);

    // The size field excludes the ten-byte header but counts the padding. The subtraction below
    // cannot wrap, as padding_bytes was already checked against the limit.
    const size_t body = out.size() - 10;
    if (body > kMaxTagBody - padding_bytes) {
        out.clear();
        return TagStatus::too_large;
    }
    out.resize(out.size() + padding_bytes, 0);
    put_synchsafe(out, 6, uint32_t(body + padding_bytes));
    return TagStatus::ok;
}

namespace {

// Copies s into a fixed field as Latin-1: characters past U+00FF, NULs and
// broken sequences become '?'; the rest of the field stays zero.
void put_latin1(uint8_t* field, size_t size, std::string_view s) {
    // The field must arrive zeroed. A text that fills it leaves no terminating zero.
    size_t n = 0;
    uint32_t cp;
    for (size_t i = 0; i < s.size() && n < size;) {
        if (!next_code_point(s, i, cp)) {
            // Steps over a single byte and tries again, so one broken sequence can yield several
            // '?'.
            ++i;
            cp = '?';
        }
        field[n++] = cp == 0 || cp > 0xFF ? uint8_t('?') : uint8_t(cp);
    }
}

// The track number for the single byte: 0 (none) when absent, malformed or
// beyond a byte.
uint8_t v1_track(std::string_view track) {
    const std::string_view number = track.substr(0, track.find('/'));
    if (!valid_track(track)) return 0;
    unsigned value = 0;
    for (char c : number) {
        value = value * 10 + unsigned(c - '0');
        // Leaving inside the loop also keeps a long digit string from overflowing value: "300"
        // stops at its third digit.
        if (value > 255) return 0;
    }
    return uint8_t(value);
}

}  // namespace

// Does not call check_tags, so any set yields a tag of 128 bytes.
std::vector<uint8_t> render_id3v1(const TagSet& t) {
    std::vector<uint8_t> tag(128, 0);
    std::memcpy(tag.data(), "TAG", 3);
    put_latin1(&tag[3], 30, t.title);
    put_latin1(&tag[33], 30, t.artist);
    put_latin1(&tag[63], 30, t.album);
    put_latin1(&tag[93], 4, t.year);
    put_latin1(&tag[97], 28, t.comment);  // byte 125 stays 0: the v1.1 marker
    tag[126] = v1_track(t.track);
    // 255 is also what the lookup returns for a genre it does not know.
    tag[127] = uint8_t(t.genre.empty() ? 255 : id3v1_genre_number(t.genre));
    return tag;
}

// The size is compared first so that memcmp does not read past a short image. The result is a
// string literal, which the caller must not free.
const char* cover_mime_type(const std::vector<uint8_t>& image) {
    static constexpr uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    static constexpr uint8_t kJpeg[3] = {0xFF, 0xD8, 0xFF};
    if (image.size() >= sizeof kPng && std::memcmp(image.data(), kPng, sizeof kPng) == 0)
        return "image/png";
    if (image.size() >= sizeof kJpeg && std::memcmp(image.data(), kJpeg, sizeof kJpeg) == 0)
        return "image/jpeg";
    return nullptr;
}

std::string itunsmpb_text(uint32_t delay, uint32_t padding, uint64_t samples) {
    char text[128];
    // Each number fits its padded width, so the text always has 116 characters and n stays below
    // the buffer size. A delay of 576 prints as 00000240.
    const int n =
        std::snprintf(text, sizeof text,
                      " 00000000 %08X %08X %016llX 00000000 00000000 00000000 00000000"
                      " 00000000 00000000 00000000 00000000",
                      unsigned(delay), unsigned(padding), static_cast<unsigned long long>(samples));
    return std::string(text, size_t(n));
}

// Appends without looking for duplicates or checking the value.
TagStatus add_text_frame(TagSet& t, std::string_view arg) {
    const size_t eq = arg.find('=');
    if (eq == std::string_view::npos) return TagStatus::bad_frame_id;
    const std::string_view id = arg.substr(0, eq);
    const std::string_view rest = arg.substr(eq + 1);
    if (id == "TXXX") {
        const size_t second = rest.find('=');
        if (second == std::string_view::npos) return TagStatus::bad_frame_id;
        // Further '=' signs stay in the value: "TXXX=mood=a=b" stores "mood" and "a=b".
        t.user_text.emplace_back(std::string(rest.substr(0, second)),
                                 std::string(rest.substr(second + 1)));
        return TagStatus::ok;
    }
    if (!valid_text_frame_id(id)) return TagStatus::bad_frame_id;
    t.extra_text.emplace_back(std::string(id), std::string(rest));
    return TagStatus::ok;
}

std::string as_utf8(std::string_view s) {
    if (valid_text(s)) return std::string(s);
    std::string out;
    for (char c : s) {
        const auto b = static_cast<uint8_t>(c);
        if (b == 0) continue;
        if (b < 0x80) {
            out.push_back(c);
        } else {
            // Latin-1 codes equal the first 256 code points, so two bytes are enough: E9 becomes
            // C3 A9.
            out.push_back(char(0xC0 | b >> 6));
            out.push_back(char(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

}  // namespace vantrel
