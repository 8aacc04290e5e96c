// Layer III frame formatting: header, side information, scalefactors and
// Huffman data, with main data flowing across slots.
#include "bitstream/formatter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/report.h"
#include "bitstream/huffman.h"
#include "bitstream/huffman_tables.h"
#include "model/granule.h"

namespace vantrel {

namespace {

inline uint32_t u(int32_t v) {
    return static_cast<uint32_t>(v);
}

// Takes a used record from the free list, else allocates one. storage owns the records and the
// pending and free lists hold plain pointers to them, so records are not freed singly but all at
// once when storage is cleared.
SideInfoLink* obtain_link(FormatterState& st) {
    if (SideInfoLink* l = st.free_links) {
        st.free_links = l->next;
        l->next = nullptr;
        return l;
    }
    try {
        st.storage.push_back(std::make_unique<SideInfoLink>());
    } catch (const std::bad_alloc&) {
        throw AllocationFailed(sizeof(SideInfoLink));
    }
    return st.storage.back().get();
}

void write_header(BitWriter& w, const StreamParams& sp, const SideInfo& side) {
    // syncword, ID, layer 01, protection_bit 1 (no CRC); MPEG-2.5 clears the
    // syncword's last bit and the ID and codes its rate index less 3.
    const bool mpeg25 = is_mpeg25(sp.version, sp.sfreq_index);
    putbits_narrow(w, (mpeg25 ? 0xFFE0u : 0xFFF0u) | u(sp.version & 1) << 3 | 0x2u | 0x1u, 16);
    const int sfreq = mpeg25 ? sp.sfreq_index - kMpeg25FirstIndex : sp.sfreq_index;
    const uint32_t low =
        u(side.bitrate_index & 15) << 12 | u(sfreq & 3) << 10 | u(side.padding & 1) << 9 |
        u(sp.private_bit & 1) << 8 | u(sp.mode & 3) << 6 | u(side.mode_extension & 3) << 4 |
        u(sp.copyright_bit & 1) << 3 | u(sp.original_bit & 1) << 2 | u(sp.emphasis & 3);
    putbits_narrow(w, low, 16);
}

// Both branches write 22 bits (2+1+5+5+9 and 5+5+5+4+3), which is why header_side_bits does not
// depend on the block type.
void write_region_fields(BitWriter& w, const GranuleInfo& gi) {
    if (gi.window_switching_flag) {
        putbits_narrow(w, u(gi.block_type), 2);
        putbits_narrow(w, 0, 1);  // mixed_block_flag
        putbits_narrow(w, u(gi.table_select[0]), 5);
        putbits_narrow(w, u(gi.table_select[1]), 5);
        putbits_narrow(w, 0, 9);  // subblock_gain[0..2]
    } else {
        putbits_narrow(w, u(gi.table_select[0]), 5);
        putbits_narrow(w, u(gi.table_select[1]), 5);
        putbits_narrow(w, u(gi.table_select[2]), 5);
        putbits_narrow(w, u(gi.region0_count), 4);
        putbits_narrow(w, u(gi.region1_count), 3);
    }
}

// One granule's fields: MPEG-1 has a 4-bit scalefac_compress and a preflag,
// MPEG-2 a 9-bit scalefac_compress and no preflag.
void write_granule_side(BitWriter& w, const GranuleInfo& gi, bool mpeg1) {
    putbits_narrow(w, u(gi.part2_3_length), 12);
    putbits_narrow(w, u(gi.big_values), 9);
    putbits_narrow(w, u(gi.global_gain), 8);
    putbits_narrow(w, u(gi.scalefac_compress), mpeg1 ? 4 : 9);
    putbits_narrow(w, u(gi.window_switching_flag), 1);
    write_region_fields(w, gi);
    if (mpeg1) putbits_narrow(w, u(gi.preflag), 1);
    putbits_narrow(w, u(gi.scalefac_scale), 1);
    putbits_narrow(w, u(gi.count1table_select), 1);
}

void write_side_info(BitWriter& w, const StreamParams& sp, const SideInfo& side) {
    const int channels = sp.channels;
    if (sp.version == 1) {
        putbits_narrow(w, u(side.main_data_begin), 9);
        putbits_narrow(w, 0, channels == 1 ? 5 : 3);  // private_bits
        putbits_narrow(w, 0, 4 * channels);           // scfsi: never shared
        for (int gr = 0; gr < 2; ++gr)
            for (int ch = 0; ch < channels; ++ch) write_granule_side(w, side.gr[gr][ch], true);
    } else {
        putbits_narrow(w, u(side.main_data_begin), 8);
        putbits_narrow(w, 0, channels == 1 ? 1 : 2);  // private_bits
        for (int ch = 0; ch < channels; ++ch) write_granule_side(w, side.gr[0][ch], false);
    }
}

// Opens the slot of the oldest queued frame by writing its header and side
// information; the record then waits on the free list.
void open_next_slot(FormatterIo& io) {
    FormatterState& st = io.st;
    SideInfoLink* l = st.pending;
    // Only reachable if the reservoir let main data run past its own frame.
    if (l == nullptr) throw InternalFault();
    st.pending = l->next;
    if (st.pending == nullptr) st.pending_tail = nullptr;
    st.pending_count -= 1;
    st.pending_frame_bits -= l->frame_bits;
    st.pending_header_bits -= l->header_bits;
    // The previous slot is full at this point. These bits go straight to the bit writer, not
    // through main_data_bits, because they are not main data; slot_used_bits starts with their
    // size instead.
    write_header(io.w, io.sp, l->side);
    write_side_info(io.w, io.sp, l->side);
    st.slot_total_bits = l->frame_bits;
    st.slot_used_bits = l->header_bits;
    st.slot_free_bits = l->frame_bits - l->header_bits;
    l->next = st.free_links;
    st.free_links = l;
}

inline void put_in_slot(FormatterIo& io, uint32_t value, int n) {
    putbits(io.w, value, n);
    io.st.slot_used_bits += n;
    io.st.slot_free_bits -= n;
}

// Packs `count` values of `width` bits each, first value most significant.
inline void write_packed(FormatterIo& io, const int32_t* const* vals, int count, int width) {
    // The group has to fit one 32-bit field. Layer III allows at most 4 bits for slen1 and 3 for
    // slen2, so the largest group is 10 values of 3 bits, 30 in all. A width of 0 sends nothing.
    if (width <= 0 || count <= 0) return;
    const uint32_t mask = (1u << width) - 1;
    uint32_t field = 0;
    for (int i = 0; i < count; ++i) field = field << width | (u(*vals[i]) & mask);
    main_data_bits(io, field, count * width);
}

void write_scalefactors_mpeg1(FormatterIo& io, const GranuleInfo& gi, const int32_t* l,
                              const int32_t (*s)[3]) {
    const int slen1 = slen1_table[gi.scalefac_compress & 15];
    const int slen2 = slen2_table[gi.scalefac_compress & 15];
    const int32_t* v[10];
    if (gi.block_type == 2) {
        for (int band = 0; band < 6; band += 2) {  // bands 0-1, 2-3, 4-5
            for (int i = 0; i < 6; ++i) v[i] = &s[band + i / 3][i % 3];
            write_packed(io, v, 6, slen1);
        }
        // The 18 short-block values at slen2 could need 54 bits, so they go out as 8 and 10, the
        // cut falling inside band 8.
        const int32_t* g1[8] = {&s[6][0], &s[6][1], &s[6][2], &s[7][0],
                                &s[7][1], &s[7][2], &s[8][0], &s[8][1]};
        write_packed(io, g1, 8, slen2);
        const int32_t* g2[10] = {&s[8][2],  &s[9][0],  &s[9][1],  &s[9][2],  &s[10][0],
                                 &s[10][1], &s[10][2], &s[11][0], &s[11][1], &s[11][2]};
        write_packed(io, g2, 10, slen2);
    } else {
        for (int i = 0; i < 6; ++i) v[i] = &l[i];
        write_packed(io, v, 6, slen1);
        for (int i = 0; i < 5; ++i) v[i] = &l[6 + i];
        write_packed(io, v, 5, slen1);
        for (int i = 0; i < 10; ++i) v[i] = &l[11 + i];
        write_packed(io, v, 10, slen2);
    }
}

// Walks four partitions, each with its own width from gi.slen. Nothing is sent for width 0, yet b
// still moves past the partition so that the next one starts at the right band.
void write_scalefactors_mpeg2(FormatterIo& io, const GranuleInfo& gi, const int32_t* l,
                              const int32_t (*s)[3]) {
    static const int32_t default_counts[4] = {6, 5, 5, 5};
    const int32_t* c = gi.partition_counts != nullptr ? gi.partition_counts : default_counts;
    int b = 0;
    if (gi.block_type == 2) {
        for (int k = 0; k < 4; ++k) {
            // Short-block counts cover all three windows: a count of 9 means 3 bands.
            const int n = c[k] / 3;
            const int width = gi.slen[k];
            for (int i = 0; i < n && width > 0; ++i) {
                for (int win = 0; win < 3; ++win) main_data_bits(io, u(s[b + i][win]), width);
            }
            b += n;
        }
    } else {
        for (int k = 0; k < 4; ++k) {
            const int n = c[k];
            const int width = gi.slen[k];
            for (int i = 0; i < n && width > 0; ++i) main_data_bits(io, u(l[b + i]), width);
            b += n;
        }
    }
}

void write_ones(FormatterIo& io, int n) {
    for (; n >= 32; n -= 32) main_data_bits(io, 0xFFFFFFFFu, 32);
    if (n > 0) main_data_bits(io, 0xFFFFFFFFu, n);
}

void write_zeros(FormatterIo& io, int64_t n) {
    for (; n >= 32; n -= 32) main_data_bits(io, 0, 32);
    if (n > 0) main_data_bits(io, 0, static_cast<int>(n));
}

}  // namespace

// The 32-bit header plus the fields write_side_info sends, so a change there must be made here
// too. A granule takes 59 bits in MPEG-1 and 63 in MPEG-2: MPEG-1 stereo is 32 + 9 + 3 + 8 + 4 *
// 59 = 288, MPEG-2 mono 32 + 8 + 1 + 63 = 104.
int header_side_bits(int version, int channels) {
    if (version == 1) return channels == 1 ? 168 : 288;
    return channels == 1 ? 104 : 168;
}

// With no free bits in the slot, the first main-data bit makes write_across_slot open the first
// frame. The list pointers are dropped together with the records they point to.
void formatter_reset(FormatterState& st) {
    st.slot_free_bits = st.slot_used_bits = st.slot_total_bits = 0;
    st.pending = st.pending_tail = st.free_links = nullptr;
    st.pending_count = st.pending_frame_bits = st.pending_header_bits = 0;
    st.storage.clear();
}

// A field that exactly fills the slot stays here, so the next header is written only when a
// further bit needs room. Otherwise the last field of a stream would demand a frame that is not
// queued.
void main_data_bits(FormatterIo& io, uint32_t value, int n) {
    if (n <= io.st.slot_free_bits) {
        put_in_slot(io, value, n);
    } else {
        write_across_slot(io, value, n);
    }
}

// A field may span more than one further slot at the lowest bitrates, where
// a slot holds fewer main-data bits than one field: keep splitting so that
// no slot ever overflows.
void write_across_slot(FormatterIo& io, uint32_t value, int n) {
    FormatterState& st = io.st;
    // With 4 bits free and n = 10, value >> 6 fills the slot and the low 6 bits go to the next
    // one. Bits already sent may remain in value, as putbits keeps only the low n.
    while (n > st.slot_free_bits) {
        const int f = st.slot_free_bits;
        if (f > 0) {
            put_in_slot(io, value >> (n - f), f);
            n -= f;
        }
        open_next_slot(io);
    }
    if (n > 0) put_in_slot(io, value, n);
}

namespace {

// Packs consecutive codes into a byte buffer, most significant bit first,
// and hands the bytes to main_data_bits 32 bits at a time. The slot logic
// places bits one after another whatever the grouping, so the stream is the
// same as with one call per code. The loops work on a copy of the state
// (Bits) that stays in registers, and every code stores eight bytes and
// moves on by its whole bytes, without a branch; a segment of values
// reserves its room first.
struct Bits {
    uint64_t acc;   // the `fill` bits not yet past a byte boundary, at the top
    unsigned fill;  // 0..7 between codes
    uint8_t* p;     // the byte they belong to
};

inline void store_be64(uint8_t* p, uint64_t v) {
    v = __builtin_bswap64(v);
    std::memcpy(p, &v, sizeof v);
}

inline uint32_t load_be32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_bswap32(v);
}

// 1 <= n <= 56, and value has no bits at or above n.
inline void put(Bits& b, uint64_t value, unsigned n) {
    b.acc |= value << (64 - b.fill - n);
    b.fill += n;
    store_be64(b.p, b.acc);
    b.p += b.fill >> 3;
    b.acc <<= b.fill & ~7u;
    b.fill &= 7;
}

class CodeRun {
  public:
    explicit CodeRun(FormatterIo& io) : io_(io) {}
    ~CodeRun() { flush(); }
    // Room for `bits` more bits (at most kBytes * 4) without handing bytes
    // out in between.
    Bits begin(int bits) {
        if (used_ + bits / 8 + 16 > kBytes) drain();
        return {acc_, fill_, bytes_ + used_};
    }
    void end(const Bits& b) {
        acc_ = b.acc;
        fill_ = b.fill;
        used_ = static_cast<int>(b.p - bytes_);
    }
    void flush() {
        drain();
        const int left = 8 * used_ + static_cast<int>(fill_);  // below 32
        if (left > 0) main_data_bits(io_, load_be32(bytes_) >> (32 - left), left);
        used_ = 0;
        acc_ = 0;
        fill_ = 0;
    }

  private:
    // Hands out the whole 32-bit words and moves what is left to the front.
    void drain() {
        const int words = (8 * used_ + static_cast<int>(fill_)) / 32;
        if (words == 0) return;
        if (32 * words <= io_.st.slot_free_bits) {
            // All within the slot being filled: the bytes go in at once.
            putbits_bytes(io_.w, bytes_, 4 * words);
            io_.st.slot_used_bits += 32 * words;
            io_.st.slot_free_bits -= 32 * words;
        } else {
            for (int i = 0; i < words; ++i) main_data_bits(io_, load_be32(bytes_ + 4 * i), 32);
        }
        std::memmove(bytes_, bytes_ + 4 * words, 8);
        used_ -= 4 * words;
    }
    static constexpr int kBytes = 2048;
    FormatterIo& io_;
    uint8_t bytes_[kBytes + 8];
    int used_ = 0;  // whole bytes in bytes_
    uint64_t acc_ = 0;
    unsigned fill_ = 0;
};

// Every pair's code word as written, by table and index 16*x + y of the
// magnitudes (clamped to 15 for tables 16..31): code << 8 | length. Tables
// 0..15 keep a zero bit below the code for each non-zero value, where its
// sign goes; tables 16..31 put the signs in the extension after the code.
struct PairCodes {
    uint32_t e[32][256];
};

PairCodes build_pair_codes() {
    PairCodes c{};
    for (int t = 0; t < 32; ++t) {
        const HuffmanTable& h = huffman_tables[t];
        for (int idx = 0; idx < 256; ++idx) {
            const int signs = t <= 15 ? int((idx >> 4) != 0) + int((idx & 15) != 0) : 0;
            const uint32_t code = u(h.codes[idx]) << signs;
            c.e[t][idx] = code << 8 | u(h.lengths[idx] + signs);
        }
    }
    return c;
}

const PairCodes& pair_codes() {
    static const PairCodes c = build_pair_codes();
    return c;
}

inline uint32_t magnitude(int32_t v) {
    return static_cast<uint32_t>(v < 0 ? -v : v);
}

// Pairs (v[0], v[stride]), (v[2 stride], v[3 stride]), ... of [0, count)
// under table t (1 <= t <= 31), one code word (tables 0..15) or a code word
// and its extension (16..31) each, without a branch on the values; count
// at most kPiece.
constexpr int kPiece = 288;

int run_piece(CodeRun& run, int t, const int32_t* v, int count, int stride) {
    const uint32_t* e = pair_codes().e[t];
    int bits = 0;
    // A pair takes at most 19 + 2 * (13 + 1) bits.
    Bits b = run.begin((count / 2 + 1) * 47);
    if (t <= 15) {
        // One pair's code word with its signs, at most 21 bits: code << 8 | length.
        const auto word = [e, v, stride](int i) {
            const int32_t x = v[i * stride], y = v[(i + 1) * stride];
            const uint32_t ax = magnitude(x), ay = magnitude(y);
            const uint32_t c = e[16 * ax + ay];
            // x's sign sits above y's when y has one.
            const uint32_t signs = u(x < 0) << u(ay != 0) | u(y < 0);
            return uint64_t{c >> 8 | signs} << 8 | (c & 0xFF);
        };
        // Two pairs a put: the chain of puts, which no pair can skip, is
        // half as long.
        int i = 0;
        for (; i + 3 < count; i += 4) {
            const uint64_t w0 = word(i), w1 = word(i + 2);
            const unsigned n0 = w0 & 0xFF, n1 = w1 & 0xFF;
            put(b, (w0 >> 8) << n1 | w1 >> 8, n0 + n1);
            bits += static_cast<int>(n0 + n1);
        }
        for (; i < count; i += 2) {
            const uint64_t w = word(i);
            put(b, w >> 8, w & 0xFF);
            bits += static_cast<int>(w & 0xFF);
        }
        run.end(b);
        return bits;
    }
    const uint32_t lb = u(huffman_tables[t].linbits);
    for (int i = 0; i < count; i += 2) {
        const int32_t x = v[i * stride], y = v[(i + 1) * stride];
        const uint32_t ax = magnitude(x), ay = magnitude(y);
        const bool ex = ax >= 15, ey = ay >= 15;
        const uint32_t c = e[16 * (ex ? 15 : ax) + (ey ? 15 : ay)];
        // Each value: its linbits above 15 (15 or more), then its sign (non-zero).
        const uint32_t vx = ex ? (ax - 15) << 1 | u(x < 0) : u(x < 0);
        const uint32_t vy = ey ? (ay - 15) << 1 | u(y < 0) : u(y < 0);
        const uint32_t nx = (ex ? lb : 0) + u(ax != 0), ny = (ey ? lb : 0) + u(ay != 0);
        const unsigned n = (c & 0xFF) + nx + ny;
        put(b, uint64_t{c >> 8} << (nx + ny) | vx << ny | vy, n);
        bits += static_cast<int>(n);
    }
    run.end(b);
    return bits;
}

int run_pairs(CodeRun& run, int t, const int32_t* v, int count, int stride) {
    int bits = 0;
    for (int i = 0; i < count; i += kPiece)
        bits += run_piece(run, t, v + i * stride, std::min(count - i, kPiece), stride);
    return bits;
}

// The count1 code words with their sign bits, by table (0 = A, 1 = B) and
// the quadruple's pattern: bit 3 - i is set when value i is non-zero, bit
// 7 - i when it is negative. code << 8 | length; patterns with a negative
// zero stay 0.
struct QuadCodes {
    uint32_t e[2][256];
};

QuadCodes build_quad_codes() {
    QuadCodes c{};
    for (int t = 0; t < 2; ++t) {
        const HuffmanTable& h = huffman_tables[kCount1TableA + t];
        for (int nz = 0; nz < 16; ++nz) {
            for (int neg = 0; neg < 16; ++neg) {
                if ((neg & ~nz) != 0) continue;
                uint32_t code = u(h.codes[nz]);
                int len = h.lengths[nz];
                for (int i = 0; i < 4; ++i) {
                    if ((nz >> (3 - i) & 1) == 0) continue;
                    code = code << 1 | u(neg >> (3 - i) & 1);
                    ++len;
                }
                c.e[t][neg << 4 | nz] = code << 8 | u(len);
            }
        }
    }
    return c;
}

const QuadCodes& quad_codes() {
    static const QuadCodes c = build_quad_codes();
    return c;
}

// table is kCount1TableA or kCount1TableB.
int run_count1(CodeRun& run, int table, const int32_t* values, int count) {
    const uint32_t* e = quad_codes().e[table - kCount1TableA];
    int bits = 0;
    Bits b = run.begin((count + 1) * 10);  // at most 6 + 4 bits a quadruple
    // A quadruple's code word with its signs, at most 10 bits: code << 8 | length.
    const auto word = [e, values](int q) {
        const int32_t* v = values + 4 * q;
        uint32_t pattern = 0;
        for (int i = 0; i < 4; ++i) pattern |= u(v[i] != 0) << (3 - i) | (u(v[i]) >> 31) << (7 - i);
        return e[pattern];
    };
    // Four quadruples a put.
    int q = 0;
    for (; q + 3 < count; q += 4) {
        uint64_t code = 0;
        unsigned len = 0;
        for (int k = 0; k < 4; ++k) {
            const uint32_t c = word(q + k);
            code = code << (c & 0xFF) | c >> 8;
            len += c & 0xFF;
        }
        put(b, code, len);
        bits += static_cast<int>(len);
    }
    for (; q < count; ++q) {
        const uint32_t c = word(q);
        put(b, c >> 8, c & 0xFF);
        bits += static_cast<int>(c & 0xFF);
    }
    run.end(b);
    return bits;
}

}  // namespace

int write_pair(FormatterIo& io, int table, int32_t x, int32_t y) {
    const HuffmanPair p = huffman_code_pair(table, x, y);
    if (p.code_length > 0) main_data_bits(io, p.code, p.code_length);
    if (p.ext_length > 0) main_data_bits(io, p.ext, p.ext_length);
    return p.bits;
}

int write_count1(FormatterIo& io, int table, const int32_t* values, int count) {
    const HuffmanTable& h = huffman_tables[table];
    int bits = 0;
    for (int q = 0; q < count; ++q) {
        const int32_t* v = values + 4 * q;
        uint32_t code = 0;
        int index = 0, nsign = 0;
        uint32_t signs = 0;
        for (int i = 0; i < 4; ++i) {
            if (v[i] != 0) {
                index |= 8 >> i;
                signs = signs << 1 | (v[i] < 0 ? 1u : 0u);
                ++nsign;
            }
        }
        code = u(h.codes[index]) << nsign | signs;
        const int len = h.lengths[index] + nsign;
        main_data_bits(io, code, len);
        bits += len;
    }
    return bits;
}

int write_huffman_data(FormatterIo& io, const int32_t* spectrum, const GranuleInfo& gi,
                       const BandTable& bands) {
    const int L = 2 * gi.big_values;
    int bits = 0;
    CodeRun run(io);
    if (L > 0) {
        if (gi.block_type == 2) {
            for (int k = 0; k < 13; ++k) {
                const int a = bands.s[k], e = bands.s[k + 1];
                // Region 0 is the first three bands (36 values, 72 at 8 kHz).
                const int t = k < 3 ? gi.table_select[0] : gi.table_select[1];
                if (t == 0) continue;
                for (int w = 0; w < 3; ++w)
                    bits += run_pairs(run, t, spectrum + 3 * a + w, e - a, 3);
            }
        } else {
            int r1 = bands.l[gi.region0_count + 1];
            int r2 = bands.l[gi.region0_count + gi.region1_count + 2];
            if (r1 > L) r1 = L;
            if (r2 > L) r2 = L;
            const int starts[3] = {0, r1, r2};
            const int ends[3] = {r1, r2, L};
            for (int r = 0; r < 3; ++r) {
                const int t = gi.table_select[r];
                if (t == 0) continue;
                bits += run_pairs(run, t, spectrum + starts[r], ends[r] - starts[r], 1);
            }
        }
    }
    bits += run_count1(run, kCount1TableA + gi.count1table_select, spectrum + L, gi.count1_quads);
    run.flush();
    const int d = gi.part2_3_length - gi.scalefactor_bits - bits;
    if (d > 0) write_ones(io, d);
    return bits;
}

void write_stuffing(FormatterIo& io, int n) {
    write_zeros(io, n);
}

void format_frame(FormatterState& st, BitWriter& w, const StreamParams& sp, const BandTable& bands,
                  int frame_bits, const int32_t quantized[2][2][kGranuleLines], SideInfo& side,
                  const ScalefactorSet& sf) {
    // The frame is queued before its main data is written, because that data may be what opens the
    // frame's own slot.
    SideInfoLink* link = obtain_link(st);
    link->next = nullptr;
    link->frame_bits = frame_bits;
    link->header_bits = header_side_bits(sp.version, sp.channels);
    // A copy, because the header may go out during a later frame, and the caller's side receives
    // the next frame's main_data_begin below.
    link->side = side;
    if (st.pending_tail != nullptr) {
        st.pending_tail->next = link;
    } else {
        st.pending = link;
    }
    st.pending_tail = link;
    st.pending_count += 1;
    st.pending_frame_bits += link->frame_bits;
    st.pending_header_bits += link->header_bits;

    FormatterIo io{st, w, sp};
    const int granules = sp.version == 1 ? 2 : 1;
    for (int gr = 0; gr < granules; ++gr) {
        for (int ch = 0; ch < sp.channels; ++ch) {
            const GranuleInfo& gi = side.gr[gr][ch];
            if (sp.version == 1) {
                write_scalefactors_mpeg1(io, gi, sf.l[gr][ch], sf.s[gr][ch]);
            } else {
                write_scalefactors_mpeg2(io, gi, sf.l[gr][ch], sf.s[gr][ch]);
            }
            write_huffman_data(io, quantized[gr][ch], gi, bands);
        }
    }
    if (side.drain_bits != 0) write_stuffing(io, side.drain_bits);

    // The room left for main data before the next frame's header, in bytes: one pending frame of
    // 3344 bits with 288 header bits, and 80 free bits in the slot, give 418 + 10 - 36 = 392. The
    // divisions round down, so the count is exact only when the main data ends on a whole byte.
    side.main_data_begin =
        st.pending_frame_bits / 8 + st.slot_free_bits / 8 - st.pending_header_bits / 8;
}

// The bits still free in the current slot are written too, so that the last
// frame is complete and a decoder does not drop it.
void flush_pending_frames(FormatterState& st, BitWriter& w, const StreamParams& sp) {
    FormatterIo io{st, w, sp};
    const int64_t q = static_cast<int64_t>(st.pending_frame_bits) - st.pending_header_bits;
    // Enough zeros to fill the open slot and each queued frame: 80 free bits and one frame of 3344
    // - 288 make 3136. Writing them opens the queued slots in turn, so the lists must stay intact
    // until this returns.
    write_zeros(io, static_cast<int64_t>(st.slot_free_bits) + q);
    st.pending = st.pending_tail = st.free_links = nullptr;
    st.pending_count = st.pending_frame_bits = st.pending_header_bits = 0;
    st.storage.clear();
    st.slot_used_bits = st.slot_total_bits = st.slot_free_bits = 0;
}

}  // namespace vantrel
