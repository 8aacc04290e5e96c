/*
 * Checks ID3 tag rendering byte by byte and by reading the result back. Most ID3v2 tests fill a
 * TagSet, render it into Bytes and pass the buffer to parse_tag, whose frames text_of, comment_of,
 * user_text_of or picture_of then decode. These readers report trouble through error strings, so a
 * test has to look at the error and the frame count before it indexes frames. Other tests compare
 * exact bytes, statuses from check_tags, option parsing and the fixed ID3v1.1 offsets. The last
 * one prepends and appends tags to encoded audio and lets libmpg123 read them, as a second opinion
 * on the local reader.
 */
#include "bitstream/id3.h"

#include <gtest/gtest.h>
#include <mpg123.h>

#include <cstring>
#include <functional>
#include <string>

#include "support/decoder.h"
#include "support/encode.h"
#include "support/signals.h"

namespace vantrel {
namespace {

using Bytes = std::vector<uint8_t>;

// ---- A reader of our own, kept apart from the writer's code ----

struct Frame {
    std::string id;
    Bytes body;
};

struct ParsedTag {
    int version = 0;
    uint32_t size = 0;  // from the header
    std::vector<Frame> frames;
    size_t padding = 0;
    std::string error;  // empty when the tag is well formed
};

// Joins four bytes of seven bits each, high byte first: {0, 0, 2, 45} gives 2·128 + 45 = 301. A
// set top bit is reported in `error` but masked off, so a value still comes back and the caller
// must check the error. `error` is left alone when the bytes are well formed.
uint32_t synchsafe(const uint8_t* p, std::string& error) {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
        if (p[k] & 0x80) error = "synchsafe byte with its top bit set";
        v = v << 7 | (p[k] & 0x7F);
    }
    return v;
}

// The first byte is widened before its shift because a byte promoted to int would overflow a
// signed 32-bit value when shifted by 24. The other three shifts fit.
uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// Strict reader for a buffer that holds one tag and nothing else. It stops at the first frame it
// finds fault with, so `frames` and `padding` are complete only when `error` is empty.
ParsedTag parse_tag(const Bytes& b) {
    ParsedTag t;
    if (b.size() < 10 || std::memcmp(b.data(), "ID3", 3) != 0) {
        t.error = "no ID3v2 header";
        return t;
    }
    t.version = b[3];
    if (b[4] != 0 || b[5] != 0) t.error = "revision or flags not zero";
    t.size = synchsafe(&b[6], t.error);
    // The header size leaves out the ten header bytes and counts everything after them, padding
    // included. Demanding an exact match means a render that forgets to count its padding fails
    // here, and that audio must not follow the tag in the buffer.
    if (size_t(t.size) + 10 != b.size()) {
        t.error =
            "header size " + std::to_string(t.size) + " for " + std::to_string(b.size()) + " bytes";
        return t;
    }
    size_t pos = 10;
    while (pos < b.size() && t.error.empty()) {
        // This test has to come before the check for a whole frame header, since padding may be
        // shorter than ten bytes. A frame id starts with a letter, so a zero byte can't begin a
        // frame.
        if (b[pos] == 0) {  // padding runs to the end
            for (size_t k = pos; k < b.size(); ++k) {
                if (b[k] != 0) t.error = "non-zero byte in padding";
            }
            t.padding = b.size() - pos;
            break;
        }
        // Ten bytes must remain before the id, size and flags are read. It also keeps the
        // subtraction of pos and 10 in the size check below from wrapping round.
        if (b.size() - pos < 10) {
            t.error = "truncated frame header";
            break;
        }
        Frame f;
        f.id.assign(reinterpret_cast<const char*>(&b[pos]), 4);
        // Version 2.4 stores frame sizes synchsafe and 2.3 as plain 32-bit numbers. The two agree
        // up to 127, so only larger frames show a mix-up: 301 is 02 2D synchsafe but 01 2D
        // plainly.
        const uint32_t size = t.version == 4 ? synchsafe(&b[pos + 4], t.error) : be32(&b[pos + 4]);
        if (b[pos + 8] != 0 || b[pos + 9] != 0) t.error = f.id + ": flags not zero";
        // Refusing size zero gives each stored frame at least one body byte, which the body
        // readers rely on when they take body[0] as the encoding.
        if (size == 0 || size > b.size() - pos - 10) {
            t.error = f.id + ": bad size " + std::to_string(size);
            break;
        }
        f.body.assign(b.begin() + pos + 10, b.begin() + pos + 10 + size);
        // A frame with non-zero flags or a malformed synchsafe size still lands in the list. The
        // loop condition sees the error afterwards and ends the walk.
        t.frames.push_back(std::move(f));
        pos += 10 + size;
    }
    return t;
}

// Picks the sequence length from the size of the code point and puts six bits in each continuation
// byte. U+00F6 becomes 0xC0 | 3 and 0x80 | 0x36, that is C3 B6. It doesn't reject surrogates, so a
// lone one from decode_string shows up as three odd bytes and fails the comparison.
void append_utf8(std::string& s, uint32_t cp) {
    if (cp < 0x80) {
        s += char(cp);
    } else if (cp < 0x800) {
        s += char(0xC0 | cp >> 6), s += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += char(0xE0 | cp >> 12), s += char(0x80 | (cp >> 6 & 0x3F)),
            s += char(0x80 | (cp & 0x3F));
    } else {
        s += char(0xF0 | cp >> 18), s += char(0x80 | (cp >> 12 & 0x3F));
        s += char(0x80 | (cp >> 6 & 0x3F)), s += char(0x80 | (cp & 0x3F));
    }
}

// One string in encoding `enc` to UTF-8; `error` explains what was wrong.
std::string decode_string(uint8_t enc, const uint8_t* p, size_t n, std::string& error) {
    std::string s;
    // UTF-8 is passed through without validation. The tests compare the result with the expected
    // text, so malformed bytes would show there.
    if (enc == 3) return std::string(reinterpret_cast<const char*>(p), n);
    if (enc == 0) {
        // Latin-1 byte values are the same as their code points, so each byte can be encoded
        // directly.
        for (size_t k = 0; k < n; ++k) append_utf8(s, p[k]);
        return s;
    }
    if (enc != 1) {
        error = "unexpected encoding " + std::to_string(enc);
        return s;
    }
    // Even an empty UTF-16 string must carry its two-byte mark. A version 2.3 frame whose empty
    // description lacks the mark therefore fails with this error instead of reading as empty.
    if (n < 2 || n % 2 != 0) {
        error = "UTF-16 string of " + std::to_string(n) + " bytes";
        return s;
    }
    const bool little = p[0] == 0xFF && p[1] == 0xFE;
    if (!little && !(p[0] == 0xFE && p[1] == 0xFF)) {
        error = "UTF-16 string without a byte-order mark";
        return s;
    }
    const auto unit = [&](size_t k) {
        return little ? uint32_t(p[k] | p[k + 1] << 8) : uint32_t(p[k] << 8 | p[k + 1]);
    };
    for (size_t k = 2; k < n; k += 2) {
        uint32_t u = unit(k);
        // A high surrogate takes the next unit with it, provided there is one. For D834 DD1E this
        // gives 0x10000 + (0x34 << 10) + 0x11E = U+1D11E. The extra step of k keeps the low half
        // from being decoded again.
        if (u >= 0xD800 && u <= 0xDBFF && k + 2 < n) {
            const uint32_t low = unit(k + 2);
            u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
            k += 2;
        }
        append_utf8(s, u);
    }
    return s;
}

// Length of the terminated string at p (without its terminator), or n when
// there is none.
size_t terminated_length(uint8_t enc, const uint8_t* p, size_t n) {
    // UTF-16 has to be scanned in whole units. In FF FE 41 00 00 00 the terminator is at offset 4,
    // while a byte-wise search for two zeros would stop at 3, inside the letter. The unit size
    // follows from encoding 1 alone; other encodings are scanned by single bytes.
    const size_t step = enc == 1 ? 2 : 1;
    for (size_t k = 0; k + step <= n; k += step) {
        if (p[k] == 0 && (step == 1 || p[k + 1] == 0)) return k;
    }
    return n;
}

struct TextBody {
    // Not an encoding that decode_string accepts, so a value that was never filled in can't match
    // an expected one.
    uint8_t encoding = 0xFF;
    std::string text;
    std::string error;
};

// A text frame is one encoding byte followed by the string, which runs to the end of the frame
// with no terminator required. Relies on parse_tag refusing frames of size zero.
TextBody text_of(const Frame& f) {
    TextBody t;
    t.encoding = f.body[0];
    t.text = decode_string(t.encoding, &f.body[1], f.body.size() - 1, t.error);
    return t;
}

struct CommentBody {
    uint8_t encoding = 0xFF;
    std::string language, description, text, error;
};

// Walks the COMM layout: encoding, three language letters, a terminated description, then the text
// up to the end of the frame. Description and text are decoded separately because in UTF-16 each
// has its own byte-order mark.
CommentBody comment_of(const Frame& f) {
    CommentBody c;
    if (f.body.size() < 5) {
        c.error = "short COMM";
        return c;
    }
    c.encoding = f.body[0];
    c.language.assign(reinterpret_cast<const char*>(&f.body[1]), 3);
    const uint8_t* p = &f.body[4];
    const size_t n = f.body.size() - 4;
    const size_t d = terminated_length(c.encoding, p, n);
    // terminated_length returns n only when it found no terminator, as a found one always starts
    // before the end. Without this check the text would be read from past the frame.
    if (d == n) {
        c.error = "COMM description without terminator";
        return c;
    }
    c.description = decode_string(c.encoding, p, d, c.error);
    // The terminator is as wide as a character unit. An empty UTF-16 description is FF FE 00 00,
    // so d is 2 and the text starts at offset 4.
    const size_t skip = d + (c.encoding == 1 ? 2 : 1);
    // decode_string writes `error` only on failure, so a problem found in the description survives
    // a good text.
    c.text = decode_string(c.encoding, p + skip, n - skip, c.error);
    return c;
}

struct PictureBody {
    std::string mime, description, error;
    int type = -1;
    Bytes data;
};

// Walks the APIC layout: encoding, MIME type, picture type byte, terminated description, image.
// The pointer p moves past each part in turn, so the order of the steps is the order of the
// fields.
PictureBody picture_of(const Frame& f) {
    PictureBody pic;
    const uint8_t enc = f.body[0];
    const uint8_t* p = &f.body[1];
    const uint8_t* end = f.body.data() + f.body.size();
    // The MIME type is single-byte text whatever encoding the frame declares, hence the fixed 0.
    // The encoding byte applies only to the description below.
    const size_t m = terminated_length(0, p, end - p);
    pic.mime.assign(reinterpret_cast<const char*>(p), m);
    p += m + 1;
    if (p >= end) {
        pic.error = "APIC ends after its MIME type";
        return pic;
    }
    pic.type = *p++;
    const size_t d = terminated_length(enc, p, end - p);
    pic.description = decode_string(enc, p, d, pic.error);
    p += d + (enc == 1 ? 2 : 1);
    if (p > end) {
        pic.error = "APIC description runs past the frame";
        return pic;
    }
    // The image has no length of its own; it is whatever the frame has left.
    pic.data.assign(p, end);
    return pic;
}

// The PNG signature and the start of a header chunk, followed by a byte pattern, 316 bytes in all.
// As 7 is odd, the pattern runs through every byte value, zeros included, so a reader that stops
// at a zero or mangles high bytes is caught.
Bytes png_image() {
    Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (int k = 0; k < 300; ++k) b.push_back(uint8_t(k * 7));  // sizes past 127 too
    return b;
}

// A short image with zero bytes inside. It begins with FF D8 FF, which the cover test shows to be
// enough for recognition as JPEG.
Bytes jpeg_image() {
    return {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 0xFF, 0xD9};
}

// Fills the text fields and leaves cover, user_text and the gapless values for the tests to add.
// The order of extra_text matters: tests expect TPE2 before TCOM and also look them up by index.
TagSet full_tags(const std::string& text) {
    TagSet t;
    t.title = text;
    t.artist = text + " artist";
    t.album = text + " album";
    t.year = "1977";
    t.track = "3/12";
    t.genre = "Rock";
    t.comment = text + " comment";
    t.extra_text = {{"TPE2", text + " band"}, {"TCOM", text + " composer"}};
    return t;
}

// ---- ID3v2 ----

struct TextCase {
    int version;
    std::string text;
};

class Id3v2Text : public ::testing::TestWithParam<TextCase> {};

// Compares frames by position, so it fixes the order in which they are written as well as their
// content. The year field is the one frame whose id depends on the version.
TEST_P(Id3v2Text, EveryTextFrameReadsBackInTheVersionsEncoding) {
    const auto& [version, text] = GetParam();
    const TagSet tags = full_tags(text);
    Bytes out;
    ASSERT_EQ(render_id3v2(tags, version, out), TagStatus::ok);
    const ParsedTag p = parse_tag(out);
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.version, version);
    EXPECT_EQ(p.padding, 0u);

    const std::vector<std::pair<std::string, std::string>> want = {
        {"TIT2", tags.title},     {"TPE1", tags.artist},
        {"TALB", tags.album},     {version == 4 ? "TDRC" : "TYER", "1977"},
        {"TRCK", "3/12"},         {"TCON", "Rock"},
        {"TPE2", text + " band"}, {"TCOM", text + " composer"}};
    // One more than the list because the comment frame follows the text frames. It must be fatal,
    // since the loop below indexes frames without a check.
    ASSERT_EQ(p.frames.size(), want.size() + 1);
    // Version 2.4 is expected to write UTF-8 and 2.3 UTF-16 with a byte-order mark. That holds for
    // plain ASCII too: Latin-1 is not used as a shortcut.
    const uint8_t encoding = version == 4 ? 3 : 1;
    for (size_t k = 0; k < want.size(); ++k) {
        SCOPED_TRACE(want[k].first);
        EXPECT_EQ(p.frames[k].id, want[k].first);
        const TextBody b = text_of(p.frames[k]);
        EXPECT_EQ(b.error, "");
        EXPECT_EQ(b.encoding, encoding);
        EXPECT_EQ(b.text, want[k].second);
    }
    const Frame& comm = p.frames.back();
    ASSERT_EQ(comm.id, "COMM");
    const CommentBody c = comment_of(comm);
    EXPECT_EQ(c.error, "");
    EXPECT_EQ(c.encoding, encoding);
    EXPECT_EQ(c.language, "eng");
    EXPECT_EQ(c.description, "");
    EXPECT_EQ(c.text, tags.comment);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Id3v2Text,
    ::testing::Values(TextCase{4, "Plain"}, TextCase{3, "Plain"}, TextCase{4, "Motörhead"},
                      TextCase{3, "Motörhead"}, TextCase{4, "日本語"}, TextCase{3, "日本語"},
                      // outside the BMP: a surrogate pair in UTF-16
                      TextCase{4, "clef \xF0\x9D\x84\x9E"}, TextCase{3, "clef \xF0\x9D\x84\x9E"},
                      // frames past 127 bytes tell a synchsafe size from a plain one
                      TextCase{4, std::string(200, 'x') + "ü"},
                      TextCase{3, std::string(200, 'x') + "ü"}));

// Pins the bytes without going through parse_tag, so a mistake shared by writer and reader can't
// hide. The tag size is 10 + 1 + 2 = 13 in v2.4 (frame header, encoding, UTF-8) and 10 + 1 + 2 + 2
// = 15 in v2.3, where the byte-order mark is added. No terminator follows the text.
TEST(Id3v2Render, ByteLayoutOfOneTitle) {
    TagSet t;
    t.title = "\xC3\xB6";  // ö
    Bytes v4, v3;
    ASSERT_EQ(render_id3v2(t, 4, v4), TagStatus::ok);
    ASSERT_EQ(render_id3v2(t, 3, v3), TagStatus::ok);
    EXPECT_EQ(v4, (Bytes{'I', 'D', '3', 4,   0, 0, 0, 0, 0, 13,  // header
                         'T', 'I', 'T', '2', 0, 0, 0, 3, 0, 0,  3, 0xC3, 0xB6}));
    EXPECT_EQ(v3, (Bytes{'I', 'D', '3', 3, 0, 0, 0, 0, 0,    15,   'T',  'I', 'T',
                         '2', 0,   0,   0, 5, 0, 0, 1, 0xFF, 0xFE, 0xF6, 0}));
}

TEST(Id3v2Render, LargeSizesAreSynchsafeExceptV23FrameSizes) {
    TagSet t;
    // The frame body is 1 + 300 bytes in v2.4 and 1 + 2 + 600 in v2.3, and the tag adds ten for
    // the frame header. Below, offset 6 is the tag size and offset 14 the first frame's size,
    // after the tag header and the four id bytes.
    t.title = std::string(300, 'a');
    Bytes v4, v3;
    ASSERT_EQ(render_id3v2(t, 4, v4), TagStatus::ok);
    ASSERT_EQ(render_id3v2(t, 3, v3), TagStatus::ok);
    // v2.4: frame 301 = 2·128 + 45, tag 311 = 2·128 + 55
    EXPECT_EQ(Bytes(v4.begin() + 14, v4.begin() + 18), (Bytes{0, 0, 2, 45}));
    EXPECT_EQ(Bytes(v4.begin() + 6, v4.begin() + 10), (Bytes{0, 0, 2, 55}));
    // v2.3: frame 603 = 0x025B plainly, tag 613 = 4·128 + 101 synchsafe
    EXPECT_EQ(Bytes(v3.begin() + 14, v3.begin() + 18), (Bytes{0, 0, 0x02, 0x5B}));
    EXPECT_EQ(Bytes(v3.begin() + 6, v3.begin() + 10), (Bytes{0, 0, 4, 101}));
}

TEST(Id3v2Render, GaplessCommentFollowsTheCommentAndPictureComesLast) {
    for (int version : {3, 4}) {
        SCOPED_TRACE(version);
        TagSet t;
        t.comment = "hello";
        // This switch brings in the second COMM frame. The two comments share id and language and
        // differ only by description, which is empty for the user's own.
        t.has_gapless = true;
        t.delay = 576;
        // The number written into the gapless text, not the zero bytes after the frames; those
        // come from the fourth argument of render_id3v2.
        t.padding = 1000;
        t.samples = 441000;
        t.cover = jpeg_image();
        Bytes out;
        ASSERT_EQ(render_id3v2(t, version, out), TagStatus::ok);
        const ParsedTag p = parse_tag(out);
        ASSERT_EQ(p.error, "");
        ASSERT_EQ(p.frames.size(), 3u);
        EXPECT_EQ(p.frames[0].id, "COMM");
        EXPECT_EQ(comment_of(p.frames[0]).text, "hello");
        ASSERT_EQ(p.frames[1].id, "COMM");
        const CommentBody g = comment_of(p.frames[1]);
        EXPECT_EQ(g.error, "");
        EXPECT_EQ(g.language, "eng");
        EXPECT_EQ(g.description, "iTunSMPB");
        EXPECT_EQ(g.text, itunsmpb_text(576, 1000, 441000));
        EXPECT_EQ(p.frames[2].id, "APIC");
    }
}

TEST(Id3v2Render, PaddingIsZerosCountedInTheHeader) {
    for (int version : {3, 4}) {
        // A single byte of padding is too short for a frame header, so it checks that readers may
        // meet a tail of less than ten bytes.
        for (size_t padding : {size_t(0), size_t(1), size_t(200)}) {
            SCOPED_TRACE(std::to_string(version) + " " + std::to_string(padding));
            TagSet t;
            t.title = "t";
            Bytes out;
            ASSERT_EQ(render_id3v2(t, version, out, padding), TagStatus::ok);
            const ParsedTag p = parse_tag(out);
            EXPECT_EQ(p.error, "");
            EXPECT_EQ(p.frames.size(), 1u);
            EXPECT_EQ(p.padding, padding);
        }
    }
}

// An extra frame with an empty value is skipped like an unset field, and is not an error.
TEST(Id3v2Render, EmptyFieldsWriteNoFrames) {
    TagSet t;
    t.artist = "only";
    t.extra_text = {{"TPE2", ""}};
    Bytes out;
    ASSERT_EQ(render_id3v2(t, 4, out), TagStatus::ok);
    const ParsedTag p = parse_tag(out);
    ASSERT_EQ(p.frames.size(), 1u);
    EXPECT_EQ(p.frames[0].id, "TPE1");
}

struct CoverCase {
    const char* name;
    Bytes image;
    const char* mime;  // nullptr: rejected
};

TEST(Id3v2Cover, MimeTypeComesFromTheSignature) {
    Bytes png_wrong_last = png_image();
    // Changes only the eighth byte, so a check that compares fewer signature bytes would wrongly
    // accept it.
    png_wrong_last[7] = 0x0B;
    const std::vector<CoverCase> cases = {
        {"png", png_image(), "image/png"},
        {"jpeg", jpeg_image(), "image/jpeg"},
        {"bare jpeg signature", {0xFF, 0xD8, 0xFF}, "image/jpeg"},
        {"gif", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}, nullptr},
        {"png cut inside the signature", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A}, nullptr},
        {"png with a wrong last signature byte", png_wrong_last, nullptr},
        {"jpeg cut inside the signature", {0xFF, 0xD8}, nullptr},
        {"text", {'h', 'e', 'l', 'l', 'o'}, nullptr},
    };
    for (const CoverCase& c : cases) {
        for (int version : {3, 4}) {
            SCOPED_TRACE(std::string(c.name) + " v2." + std::to_string(version));
            const char* mime = cover_mime_type(c.image);
            // EXPECT_STREQ treats two null pointers as equal, so the rejected cases pass through
            // the same line.
            EXPECT_STREQ(mime, c.mime);
            TagSet t;
            t.cover = c.image;
            // Filled beforehand so that the rejected cases prove the buffer is cleared, not merely
            // left untouched.
            Bytes out = {1, 2, 3};
            const TagStatus st = render_id3v2(t, version, out);
            if (c.mime == nullptr) {
                EXPECT_EQ(st, TagStatus::bad_image);
                EXPECT_TRUE(out.empty());
                continue;
            }
            ASSERT_EQ(st, TagStatus::ok);
            const ParsedTag p = parse_tag(out);
            ASSERT_EQ(p.error, "");
            ASSERT_EQ(p.frames.size(), 1u);
            ASSERT_EQ(p.frames[0].id, "APIC");
            const PictureBody pic = picture_of(p.frames[0]);
            EXPECT_EQ(pic.error, "");
            EXPECT_EQ(pic.mime, c.mime);
            // 3 is the ID3 picture type for a front cover.
            EXPECT_EQ(pic.type, 3);
            EXPECT_EQ(pic.description, "");
            EXPECT_EQ(pic.data, c.image);
        }
    }
}

struct BadCase {
    const char* name;
    std::function<void(TagSet&)> spoil;
    TagStatus status;
    // Index into extra_text of the entry at fault, or -1 when the problem lies in another field.
    int extra_index;
};

TEST(Id3v2Render, InvalidFieldsAreRejectedWithNothingRendered) {
    // The byte strings each break one UTF-8 rule. C0 AF and E0 80 AF are longer spellings of a
    // slash, F0 82 82 AC is U+20AC in four bytes instead of three, ED A0 80 is U+D800, and F4 90
    // 80 80 is 0x110000, one past the last code point.
    const std::vector<BadCase> cases = {
        {"overlong slash", [](TagSet& t) { t.title = "a\xC0\xAF"; }, TagStatus::bad_text, -1},
        {"overlong in three bytes", [](TagSet& t) { t.album = "\xE0\x80\xAF"; },
         TagStatus::bad_text, -1},
        {"overlong in four bytes", [](TagSet& t) { t.comment = "\xF0\x82\x82\xAC"; },
         TagStatus::bad_text, -1},
        {"surrogate", [](TagSet& t) { t.artist = "\xED\xA0\x80"; }, TagStatus::bad_text, -1},
        {"cut sequence", [](TagSet& t) { t.album = "\xE6\x97"; }, TagStatus::bad_text, -1},
        {"past U+10FFFF", [](TagSet& t) { t.genre = "\xF4\x90\x80\x80"; }, TagStatus::bad_text, -1},
        {"lone continuation", [](TagSet& t) { t.comment = "\x80"; }, TagStatus::bad_text, -1},
        {"Latin-1 byte", [](TagSet& t) { t.title = "Mot\xF6rhead"; }, TagStatus::bad_text, -1},
        {"NUL", [](TagSet& t) { t.title = std::string("a\0b", 3); }, TagStatus::bad_text, -1},
        {"extra text",
         [](TagSet& t) {
             t.extra_text = {{"TPE2", "ok"}, {"TCOM", "\xFF"}};
         },
         TagStatus::bad_text, 1},
        {"year of two digits", [](TagSet& t) { t.year = "77"; }, TagStatus::bad_year, -1},
        {"year with letters", [](TagSet& t) { t.year = "19x7"; }, TagStatus::bad_year, -1},
        {"full date as year", [](TagSet& t) { t.year = "1977-05-01"; }, TagStatus::bad_year, -1},
        {"track word", [](TagSet& t) { t.track = "three"; }, TagStatus::bad_track, -1},
        {"track no total", [](TagSet& t) { t.track = "3/"; }, TagStatus::bad_track, -1},
        {"track no number", [](TagSet& t) { t.track = "/12"; }, TagStatus::bad_track, -1},
        {"track two slashes", [](TagSet& t) { t.track = "3/12/1"; }, TagStatus::bad_track, -1},
        {"track sign", [](TagSet& t) { t.track = "-3"; }, TagStatus::bad_track, -1},
        {"track space", [](TagSet& t) { t.track = "3 "; }, TagStatus::bad_track, -1},
        {"TRCK extra",
         [](TagSet& t) {
             // An extra TRCK has to obey the track format as well. full_tags already sets the
             // track, so this entry is also a repeat; the expected status shows that the bad value
             // is reported ahead of the duplicate.
             t.extra_text = {{"TRCK", "3 of 12"}};
         },
         TagStatus::bad_track, 0},
        {"short id",
         [](TagSet& t) {
             t.extra_text = {{"TIT", "x"}};
         },
         TagStatus::bad_frame_id, 0},
        {"long id",
         [](TagSet& t) {
             t.extra_text = {{"TIT22", "x"}};
         },
         TagStatus::bad_frame_id, 0},
        {"lower case id",
         [](TagSet& t) {
             t.extra_text = {{"tit2", "x"}};
         },
         TagStatus::bad_frame_id, 0},
        {"not a text frame",
         [](TagSet& t) {
             t.extra_text = {{"WXXX", "x"}};
         },
         TagStatus::bad_frame_id, 0},
        {"punctuation",
         [](TagSet& t) {
             // Has the right length and first letter, so only a check of the remaining characters
             // can refuse it.
             t.extra_text = {{"T-T2", "x"}};
         },
         TagStatus::bad_frame_id, 0},
        {"TXXX",
         [](TagSet& t) {
             // A well-formed id, but this frame needs a description, which extra_text has no place
             // for. Such entries go into user_text.
             t.extra_text = {{"TXXX", "x"}};
         },
         TagStatus::bad_frame_id, 0},
        {"extra repeats a field",
         [](TagSet& t) {
             t.title = "a";
             // The index names the later entry, the one that repeats an id already taken, here by
             // the title field.
             t.extra_text = {{"TPE2", "b"}, {"TIT2", "c"}};
         },
         TagStatus::duplicate_frame, 1},
        {"extra repeats an extra",
         [](TagSet& t) {
             t.extra_text = {{"TPE2", "b"}, {"TPE2", "c"}};
         },
         TagStatus::duplicate_frame, 1},
        {"gif cover", [](TagSet& t) { t.cover = {'G', 'I', 'F', '8', '7', 'a'}; },
         TagStatus::bad_image, -1},
    };
    for (const BadCase& c : cases) {
        for (int version : {3, 4}) {
            SCOPED_TRACE(std::string(c.name) + " v2." + std::to_string(version));
            TagSet t = full_tags("fine");
            // An empty title writes no frame and leaves TIT2 free. The case that needs it taken
            // sets the title itself; the cases that assign extra_text replace the whole list, so
            // their indexes count from their own entries.
            t.title.clear();
            c.spoil(t);
            // check_tags tells which entry is wrong, while render_id3v2 returns only a status.
            // Running both on the same tags makes sure they agree.
            const TagProblem problem = check_tags(t, version);
            EXPECT_EQ(problem.status, c.status);
            EXPECT_EQ(problem.extra_index, c.extra_index);
            Bytes out = {1, 2, 3};
            EXPECT_EQ(render_id3v2(t, version, out), c.status);
            EXPECT_TRUE(out.empty());
        }
    }
}

TEST(Id3v2Render, YearFrameOfTheOtherVersionIsNotADuplicate) {
    // TDRC as an extra in v2.3 (and TYER in v2.4) is another frame than the
    // year field's; in its own version it repeats the field.
    TagSet t;
    t.year = "1977";
    // The year field refuses a full date, but the same text is accepted as an explicit TDRC frame.
    t.extra_text = {{"TDRC", "1977-05-01"}};
    Bytes out;
    EXPECT_EQ(render_id3v2(t, 3, out), TagStatus::ok);
    EXPECT_EQ(render_id3v2(t, 4, out), TagStatus::duplicate_frame);
    t.extra_text = {{"TYER", "1977"}};
    EXPECT_EQ(render_id3v2(t, 4, out), TagStatus::ok);
    EXPECT_EQ(render_id3v2(t, 3, out), TagStatus::duplicate_frame);
}

TEST(Id3v2Render, OnlyVersionsThreeAndFour) {
    for (int version : {0, 2, 5}) {
        Bytes out = {1};
        EXPECT_EQ(render_id3v2(full_tags("x"), version, out), TagStatus::bad_version) << version;
        EXPECT_TRUE(out.empty());
    }
}

TEST(Id3v2Render, TagBeyondTheSizeFieldIsRefused) {
    // Four bytes of seven bits hold at most 2^28 - 1 = 268435455.
    constexpr size_t limit = (size_t(1) << 28) - 1;
    TagSet t;
    t.title = "abc";  // a frame of 14 bytes in v2.4
    Bytes out = {1};
    EXPECT_EQ(render_id3v2(t, 3, out, limit + 1), TagStatus::too_large);
    EXPECT_TRUE(out.empty());
    out = {1};
    // 14 bytes of frame plus limit - 13 of padding make limit + 1, the smallest size that no
    // longer fits. This catches a check that is off by one or leaves the frames out of the sum.
    EXPECT_EQ(render_id3v2(t, 4, out, limit - 13), TagStatus::too_large);
    EXPECT_TRUE(out.empty());
}

// Delay, padding and sample count are the second to fourth groups, in upper-case hex: 576 is 240
// and 1000 is 3E8. The count takes sixteen digits and the others eight. The first count needs more
// than 32 bits, so narrowing it on the way would show.
TEST(ItunSmpb, TwelveHexGroupsAfterASpace) {
    EXPECT_EQ(itunsmpb_text(576, 1000, 0x123456789AULL),
              " 00000000 00000240 000003E8 000000123456789A 00000000 00000000 00000000 00000000"
              " 00000000 00000000 00000000 00000000");
    EXPECT_EQ(itunsmpb_text(0xFFFFFFFFu, 0xABCDEF01u, ~0ULL),
              " 00000000 FFFFFFFF ABCDEF01 FFFFFFFFFFFFFFFF 00000000 00000000 00000000 00000000"
              " 00000000 00000000 00000000 00000000");
}

// Each setter works on a fresh TagSet, so every field has to count by itself. A field added to
// TagSet needs a setter here, or forgetting it in is_empty goes unnoticed.
TEST(Id3Tags, IsEmptyUntilAnyFieldIsSet) {
    EXPECT_TRUE(is_empty(TagSet{}));
    const std::vector<std::function<void(TagSet&)>> setters = {
        [](TagSet& t) { t.title = "x"; },
        [](TagSet& t) { t.artist = "x"; },
        [](TagSet& t) { t.album = "x"; },
        [](TagSet& t) { t.year = "2000"; },
        [](TagSet& t) { t.track = "1"; },
        [](TagSet& t) { t.genre = "x"; },
        [](TagSet& t) { t.comment = "x"; },
        [](TagSet& t) {
            t.extra_text = {{"TPE2", "x"}};
        },
        [](TagSet& t) {
            t.user_text = {{"MOOD", "x"}};
        },
        [](TagSet& t) { t.cover = jpeg_image(); },
        [](TagSet& t) { t.has_gapless = true; },
    };
    for (size_t k = 0; k < setters.size(); ++k) {
        TagSet t;
        setters[k](t);
        EXPECT_FALSE(is_empty(t)) << k;
    }
}

// Only the first '=' separates, so values may contain more of them. A null id marks a refused
// option, which must leave extra_text as it was. An empty value is accepted at this stage and
// simply writes no frame later.
TEST(Id3Tags, TextFrameOptionSplitsAtTheFirstEquals) {
    struct Case {
        const char* arg;
        TagStatus status;
        const char* id;
        const char* value;
    };
    const Case cases[] = {
        {"TPE2=The Band", TagStatus::ok, "TPE2", "The Band"},
        {"TCOM=a=b", TagStatus::ok, "TCOM", "a=b"},
        {"TPE2=", TagStatus::ok, "TPE2", ""},
        {"TPE2", TagStatus::bad_frame_id, nullptr, nullptr},
        {"=x", TagStatus::bad_frame_id, nullptr, nullptr},
        {"TXXX=x", TagStatus::bad_frame_id, nullptr, nullptr},
        {"tpe2=x", TagStatus::bad_frame_id, nullptr, nullptr},
        {"APIC=x", TagStatus::bad_frame_id, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        TagSet t;
        EXPECT_EQ(add_text_frame(t, c.arg), c.status);
        if (c.id == nullptr) {
            EXPECT_TRUE(t.extra_text.empty());
            continue;
        }
        ASSERT_EQ(t.extra_text.size(), 1u);
        EXPECT_EQ(t.extra_text[0].first, c.id);
        EXPECT_EQ(t.extra_text[0].second, c.value);
    }
}

// "TXXX=description=value" splits at the second '=' into a user text frame;
// without a description there is none.
TEST(Id3Tags, UserTextOptionSplitsAtTheSecondEquals) {
    struct Case {
        const char* arg;
        TagStatus status;
        const char* description;
        const char* value;
    };
    // An empty description is allowed as long as both separators are present: "TXXX==v" passes,
    // while "TXXX=x" has only one '=' and is refused.
    const Case cases[] = {
        {"TXXX=MOOD=calm", TagStatus::ok, "MOOD", "calm"},
        {"TXXX=a=b=c", TagStatus::ok, "a", "b=c"},
        {"TXXX==v", TagStatus::ok, "", "v"},
        {"TXXX=desc=", TagStatus::ok, "desc", ""},
        {"TXXX=x", TagStatus::bad_frame_id, nullptr, nullptr},
        {"TXXX", TagStatus::bad_frame_id, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        TagSet t;
        EXPECT_EQ(add_text_frame(t, c.arg), c.status);
        // Checked before the cases divide, because a TXXX option must not end up among the plain
        // text frames whether it is accepted or not.
        EXPECT_TRUE(t.extra_text.empty());
        if (c.description == nullptr) {
            EXPECT_TRUE(t.user_text.empty());
            continue;
        }
        ASSERT_EQ(t.user_text.size(), 1u);
        EXPECT_EQ(t.user_text[0].first, c.description);
        EXPECT_EQ(t.user_text[0].second, c.value);
    }
}

struct UserTextBody {
    uint8_t encoding = 0xFF;
    std::string description, text, error;
};

// Laid out like a comment without the language: encoding, terminated description, text to the end.
// The description ends at a terminator of one unit, two bytes in UTF-16, and each string has its
// own byte-order mark there.
UserTextBody user_text_of(const Frame& f) {
    UserTextBody u;
    u.encoding = f.body[0];
    const uint8_t* p = &f.body[1];
    const size_t n = f.body.size() - 1;
    const size_t d = terminated_length(u.encoding, p, n);
    if (d == n) {
        u.error = "TXXX description without terminator";
        return u;
    }
    u.description = decode_string(u.encoding, p, d, u.error);
    const size_t skip = d + (u.encoding == 1 ? 2 : 1);
    u.text = decode_string(u.encoding, p + skip, n - skip, u.error);
    return u;
}

TEST(Id3v2Render, UserTextFramesAfterTheOtherTextFrames) {
    for (int version : {3, 4}) {
        SCOPED_TRACE(version);
        TagSet t;
        t.title = "t";
        // It is the value that decides whether a frame is written. The entry with an empty value
        // is dropped despite its description, while the one with an empty description is kept, so
        // frames 1 and 2 come from entries 0 and 2.
        t.user_text = {{"MOOD", "ruhig \xF0\x9D\x84\x9E"}, {"EMPTY", ""}, {"", "no name"}};
        Bytes out;
        ASSERT_EQ(render_id3v2(t, version, out), TagStatus::ok);
        const ParsedTag p = parse_tag(out);
        ASSERT_EQ(p.error, "");
        ASSERT_EQ(p.frames.size(), 3u);
        EXPECT_EQ(p.frames[0].id, "TIT2");
        for (size_t k : {size_t(1), size_t(2)}) {
            ASSERT_EQ(p.frames[k].id, "TXXX");
            const UserTextBody u = user_text_of(p.frames[k]);
            EXPECT_EQ(u.error, "");
            EXPECT_EQ(u.encoding, version == 4 ? 3 : 1);
            EXPECT_EQ(u.description, k == 1 ? "MOOD" : "");
            EXPECT_EQ(u.text, k == 1 ? "ruhig \xF0\x9D\x84\x9E" : "no name");
        }
    }
    // The whole frame, byte for byte, in both versions.
    TagSet t;
    // The v2.4 body is 1 + 1 + 1 + 2 = 5 bytes: encoding, letter, terminator, text. In v2.3 it is
    // 1 + 4 + 2 + 4 = 11, as both strings gain a mark and the terminator is two bytes. The
    // comparisons start at offset 10 to skip the tag header.
    t.user_text = {{"A", "\xC3\xB6"}};
    Bytes v4, v3;
    ASSERT_EQ(render_id3v2(t, 4, v4), TagStatus::ok);
    ASSERT_EQ(render_id3v2(t, 3, v3), TagStatus::ok);
    EXPECT_EQ(Bytes(v4.begin() + 10, v4.end()),
              (Bytes{'T', 'X', 'X', 'X', 0, 0, 0, 5, 0, 0, 3, 'A', 0, 0xC3, 0xB6}));
    EXPECT_EQ(Bytes(v3.begin() + 10, v3.end()),
              (Bytes{'T',  'X',  'X', 'X', 0, 0, 0,    11,   0,    0, 1,
                     0xFF, 0xFE, 'A', 0,   0, 0, 0xFF, 0xFE, 0xF6, 0}));
}

TEST(Id3v2Render, UserTextProblemsNameTheirEntry) {
    // User texts must differ in their description, since the frame id is the same for all. The
    // index names the later of two equal ones, 2 in the first case. An entry with an empty value
    // writes no frame and so can't be the first half of a duplicate.
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> user_text;
        TagStatus status;
        int user_index;
    } cases[] = {
        {"same description twice",
         {{"A", "1"}, {"B", "2"}, {"A", "3"}},
         TagStatus::duplicate_frame,
         2},
        {"description not UTF-8", {{"A", "1"}, {"\xFF", "2"}}, TagStatus::bad_text, 1},
        {"value not UTF-8", {{"A", "\xC3("}}, TagStatus::bad_text, 0},
        {"an empty one clashes with nothing", {{"A", ""}, {"A", "1"}}, TagStatus::ok, -1},
    };
    for (const auto& c : cases) {
        for (int version : {3, 4}) {
            SCOPED_TRACE(std::string(c.name) + " v2." + std::to_string(version));
            TagSet t;
            t.user_text = c.user_text;
            const TagProblem problem = check_tags(t, version);
            EXPECT_EQ(problem.status, c.status);
            EXPECT_EQ(problem.user_index, c.user_index);
            // The two indexes are separate: a problem in user_text must not point into extra_text
            // too.
            EXPECT_EQ(problem.extra_index, -1);
            Bytes out;
            EXPECT_EQ(render_id3v2(t, version, out), c.status);
        }
    }
}

TEST(Id3Tags, TextAsUtf8KeepsUtf8AndReadsOtherBytesAsLatin1) {
    EXPECT_EQ(as_utf8("plain"), "plain");
    EXPECT_EQ(as_utf8("Mot\xC3\xB6rhead"), "Mot\xC3\xB6rhead");
    EXPECT_EQ(as_utf8("Mot\xF6rhead"), "Mot\xC3\xB6rhead");
    // Once the text is not UTF-8 every byte is Latin-1, a valid pair too.
    EXPECT_EQ(as_utf8("\xE9t\xE9 \xC3\xB6"), "\xC3\xA9t\xC3\xA9 \xC3\x83\xC2\xB6");
    // Zero bytes are dropped, which matters because check_tags refuses a text that contains one.
    EXPECT_EQ(as_utf8(std::string("a\0b", 3)), "ab");
    EXPECT_EQ(as_utf8(""), "");
}

// ---- ID3v1.1 ----

std::string field(const Bytes& tag, size_t at, size_t size) {
    // Returns the raw bytes with any zeros, so comparing with padded() also checks the filling of
    // the field.
    return std::string(reinterpret_cast<const char*>(&tag[at]), size);
}

// s must not be longer than size: the subtraction is unsigned and would wrap to a huge length.
std::string padded(const std::string& s, size_t size) {
    return s + std::string(size - s.size(), '\0');
}

// The fields have fixed places and no lengths: three bytes of "TAG", three texts of 30, four for
// the year and 28 for the comment. Rock is genre 17.
TEST(Id3v1Render, FieldsSitAtTheirOffsets) {
    const Bytes tag = render_id3v1(full_tags("Song"));
    ASSERT_EQ(tag.size(), 128u);
    EXPECT_EQ(field(tag, 0, 3), "TAG");
    EXPECT_EQ(field(tag, 3, 30), padded("Song", 30));
    EXPECT_EQ(field(tag, 33, 30), padded("Song artist", 30));
    EXPECT_EQ(field(tag, 63, 30), padded("Song album", 30));
    EXPECT_EQ(field(tag, 93, 4), "1977");
    EXPECT_EQ(field(tag, 97, 28), padded("Song comment", 28));
    // The zero before the track byte is what tells readers of version 1.1 that byte 126 is a track
    // number and not the end of a 30-byte comment. It must stay zero however long the comment is.
    EXPECT_EQ(tag[125], 0);
    EXPECT_EQ(tag[126], 3);
    EXPECT_EQ(tag[127], 17);
}

// Unlike render_id3v2, this renderer has no status to return, so it replaces what it can't
// represent. Each character outside Latin-1 becomes one '?', whatever its length in UTF-8, and so
// does a cut sequence.
TEST(Id3v1Render, TextsBecomeLatin1CutAtTheFieldSize) {
    struct Case {
        std::string in;
        std::string want;  // the 30-byte title field up to its zeros
    };
    // 31 characters in 62 bytes, one more character than the title field holds. Cutting the UTF-8
    // at 30 bytes would leave only 15.
    const std::string o_umlaut_30 = [] {
        std::string s;
        for (int k = 0; k < 31; ++k) s += "\xC3\xB6";
        return s;
    }();
    const Case cases[] = {
        {"Mot\xC3\xB6rhead", "Mot\xF6rhead"},
        {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "???"},  // 日本語
        {"\xF0\x9D\x84\x9Ex", "?x"},
        {"caf\xC3\xA9 \xC3\xBF", "caf\xE9 \xFF"},
        {"broken \xC3", "broken ?"},
        {std::string(40, 'a'), std::string(30, 'a')},
        {o_umlaut_30, std::string(30, '\xF6')},  // cut by characters, not UTF-8 bytes
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        TagSet t;
        t.title = c.in;
        t.comment = c.in;
        const Bytes tag = render_id3v1(t);
        EXPECT_EQ(field(tag, 3, 30), padded(c.want, 30));
        // The comment goes through the same conversion but has two bytes less, so the expected
        // text is cut once more.
        EXPECT_EQ(field(tag, 97, 28), padded(c.want.substr(0, 28), 28));
        EXPECT_EQ(tag[125], 0);
    }
}

// The number before the slash is used, and 0 stands for no usable track. A number past 255 must
// become 0 and not its low byte, and the 20-digit one is too large for 64 bits, so the parser has
// to cope with overflow. "1/x" gives 0 because the part after the slash counts as well.
TEST(Id3v1Render, TrackByte) {
    const std::pair<const char*, int> cases[] = {
        {"3", 3}, {"3/12", 3}, {"007", 7}, {"255", 255}, {"256", 0},
        {"0", 0}, {"", 0},     {"x", 0},   {"1/x", 0},   {"99999999999999999999", 0}};
    for (const auto& [track, want] : cases) {
        TagSet t;
        t.track = track;
        EXPECT_EQ(render_id3v1(t)[126], want) << track;
    }
}

// Names match without regard to case but otherwise exactly, so a trailing space is enough to miss.
// Some genres have two accepted spellings, such as both names for 40. A number is taken up to 191;
// anything else, the empty genre included, gives 255.
TEST(Id3v1Render, GenreNumber) {
    const std::pair<const char*, int> cases[] = {
        {"Blues", 0},        {"Rock", 17},
        {"rock", 17},        {"ROCK", 17},
        {"Hip-Hop", 7},      {"Rock & Roll", 78},
        {"Hard Rock", 79},   {"Folk", 80},
        {"A Cappella", 123}, {"Synthpop", 147},
        {"Abstract", 148},   {"Psybient", 191},
        {"AlternRock", 40},  {"Alternative Rock", 40},
        {"Psychadelic", 67}, {"17", 17},
        {"191", 191},        {"192", 255},
        {"Rock ", 255},      {"Polka Dots", 255},
        {"", 255},
    };
    for (const auto& [genre, want] : cases) {
        EXPECT_EQ(id3v1_genre_number(genre), want) << genre;
        TagSet t;
        t.genre = genre;
        EXPECT_EQ(render_id3v1(t)[127], want) << genre;
    }
}

// ---- An independent reader: libmpg123 ----

struct Mpg123Tags {
    std::string error;
    int version = 0;
    std::string title, artist, album, year, genre, comment;
    std::vector<std::pair<std::string, std::string>> texts;               // id, text
    // Holds only comments with a description; comment_languages has an entry for each comment,
    // described or not.
    std::vector<std::pair<std::string, std::string>> described_comments;  // description, text
    std::vector<std::pair<std::string, std::string>> extras;              // TXXX: description, text
    std::vector<std::string> comment_languages;
    std::vector<std::pair<std::string, Bytes>> pictures;  // MIME type, data
    std::vector<int> picture_types;
};

// libmpg123 counts the closing zero in `fill`, so the text is one byte shorter. A null pointer or
// an unfilled string reads as empty.
std::string str(const mpg123_string* s) {
    return s != nullptr && s->fill > 0 ? std::string(s->p, s->fill - 1) : std::string();
}

// libmpg123 may count a terminator of the frame's own inside a string's fill
// (an empty UTF-16 description, a MIME type): such strings end at their NUL.
std::string cstr(const mpg123_string* s) {
    // Going through c_str() rebuilds the string up to its first zero byte.
    return str(s).c_str();
}

// Feeds the whole file from memory, decodes it to the end and copies the tag out. Everything is
// copied because the tag structures belong to the handle and go away with it.
Mpg123Tags read_with_mpg123(const Bytes& file) {
    Mpg123Tags r;
    mpg123_init();
    int err = 0;
    mpg123_handle* h = mpg123_new(nullptr, &err);
    if (h == nullptr) {
        r.error = "mpg123_new failed";
        return r;
    }
    // Pictures are kept only when this flag is set, and it has to be set before the data is
    // parsed. Adding it leaves the default flags in place.
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_PICTURE, 0.0);
    mpg123_open_feed(h);
    mpg123_feed(h, file.data(), file.size());
    off_t num;
    unsigned char* audio;
    size_t bytes;
    // The audio is thrown away; decoding only drives the parser through the stream.
    // MPG123_NEW_FORMAT announces the output format and is no failure, so it must not end the
    // loop. Running out of fed data does end it.
    while ((err = mpg123_decode_frame(h, &num, &audio, &bytes)) == MPG123_OK ||
           err == MPG123_NEW_FORMAT) {
    }
    mpg123_id3v1* v1 = nullptr;
    mpg123_id3v2* v2 = nullptr;
    if (!(mpg123_meta_check(h) & MPG123_ID3) || mpg123_id3(h, &v1, &v2) != MPG123_OK ||
        v2 == nullptr) {
        r.error = "libmpg123 found no ID3v2 tag";
        mpg123_delete(h);
        return r;
    }
    r.version = v2->version;
    r.title = str(v2->title);
    r.artist = str(v2->artist);
    r.album = str(v2->album);
    r.year = str(v2->year);
    r.genre = str(v2->genre);
    r.comment = str(v2->comment);
    // The four id characters have no terminator, so the length is given explicitly. The same goes
    // for the three language letters below.
    for (size_t k = 0; k < v2->texts; ++k)
        r.texts.emplace_back(std::string(v2->text[k].id, 4), str(&v2->text[k].text));
    for (size_t k = 0; k < v2->comments; ++k) {
        const mpg123_text& c = v2->comment_list[k];
        r.comment_languages.emplace_back(c.lang, 3);
        const std::string description = cstr(&c.description);
        if (!description.empty()) r.described_comments.emplace_back(description, str(&c.text));
    }
    for (size_t k = 0; k < v2->extras; ++k)
        r.extras.emplace_back(cstr(&v2->extra[k].description), str(&v2->extra[k].text));
    for (size_t k = 0; k < v2->pictures; ++k) {
        const mpg123_picture& p = v2->picture[k];
        r.pictures.emplace_back(cstr(&p.mime_type), Bytes(p.data, p.data + p.size));
        r.picture_types.push_back(p.type);
    }
    // Must stay after the last use of v2, whose strings and picture data the handle owns.
    mpg123_delete(h);
    return r;
}

// Returns the first frame with this id. A missing frame gives a marker text instead of an empty
// one, so a failed comparison says which frame was absent.
std::string text_in(const Mpg123Tags& t, const char* id) {
    for (const auto& [frame, text] : t.texts) {
        if (frame == id) return text;
    }
    return "(missing " + std::string(id) + ")";
}

TEST(Id3v2WithDecoder, Mpg123ReadsTheTagAndDecodesTheStreamBehindIt) {
    const auto enc = test::encode_pcm(test::sine(44100, 2, 0.5, 440.0, 8000.0), 44100, 2, nullptr);
    ASSERT_EQ(enc.start_status, 0);
    ASSERT_FALSE(enc.bytes.empty());
    // The same stream without tags is the reference. Equal frame counts and samples below show
    // that neither tag is taken for audio and that no audio is lost next to them.
    const auto plain = test::decode_mp3_bytes(enc.bytes);
    ASSERT_TRUE(plain.ok) << plain.diagnostics;

    for (int version : {3, 4}) {
        for (size_t padding : {size_t(0), size_t(64)}) {
            SCOPED_TRACE(std::to_string(version) + " " + std::to_string(padding));
            TagSet t = full_tags("Mot\xC3\xB6rhead \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E");
            t.cover = png_image();
            t.user_text = {{"MOOD", "ruhig \xE2\x9C\x93"}, {"CATALOG", "A-1"}};
            t.has_gapless = true;
            t.delay = 1105;
            t.padding = 467;
            t.samples = 22050;
            Bytes file;
            ASSERT_EQ(render_id3v2(t, version, file, padding), TagStatus::ok);
            // File order matters: the ID3v2 tag comes first, then the audio, and the 128 bytes of
            // ID3v1 last, where readers look for them.
            file.insert(file.end(), enc.bytes.begin(), enc.bytes.end());
            const Bytes v1 = render_id3v1(t);
            file.insert(file.end(), v1.begin(), v1.end());

            const auto dec = test::decode_mp3_bytes(file);
            EXPECT_TRUE(dec.ok) << dec.diagnostics;
            EXPECT_EQ(dec.frames, plain.frames);
            EXPECT_EQ(dec.pcm, plain.pcm);

            const Mpg123Tags m = read_with_mpg123(file);
            ASSERT_EQ(m.error, "");
            EXPECT_EQ(m.version, version);
            EXPECT_EQ(m.title, t.title);
            EXPECT_EQ(m.artist, t.artist);
            EXPECT_EQ(m.album, t.album);
            EXPECT_EQ(m.genre, "Rock");
            // The gapless text is a comment frame too, so this also checks that it doesn't
            // displace the user's comment in the reader.
            EXPECT_EQ(m.comment, t.comment);
            EXPECT_EQ(text_in(m, version == 4 ? "TDRC" : "TYER"), "1977");
            EXPECT_EQ(text_in(m, "TRCK"), "3/12");
            EXPECT_EQ(text_in(m, "TPE2"), t.extra_text[0].second);
            EXPECT_EQ(text_in(m, "TCOM"), t.extra_text[1].second);
            ASSERT_EQ(m.described_comments.size(), 1u);
            EXPECT_EQ(m.described_comments[0].first, "iTunSMPB");
            EXPECT_EQ(m.described_comments[0].second, itunsmpb_text(1105, 467, 22050));
            EXPECT_EQ(m.extras, t.user_text);
            // One entry for the plain comment and one for the gapless frame, both written with the
            // same language.
            EXPECT_EQ(m.comment_languages, (std::vector<std::string>{"eng", "eng"}));
            ASSERT_EQ(m.pictures.size(), 1u);
            EXPECT_EQ(m.pictures[0].first, "image/png");
            EXPECT_EQ(m.pictures[0].second, t.cover);
            EXPECT_EQ(m.picture_types, std::vector<int>{3});
        }
    }
}

}  // namespace
}  // namespace vantrel
