// The tag options: --tt title, --ta artist, --tl album, --ty year, --tn
// track, --tg genre, --tc comment, --ti cover file, --tv ID=value (and
// TXXX=description=value), --id3v1, --id3v2.3.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "frontend/options.h"
#include "vantrel/encoder.h"

namespace vantrel {

namespace {

// Matches one command-line word against the tag options and hands its value to encoder_set, which
// decides whether the value is accepted. The text options share one table and one loop, so they
// also share their error handling; the cover, ID3v1 and ID3v2.3 words follow as separate cases.
// The result of tag_option tells the caller how many words were used: 2 for an option with its
// value, 1 for a lone switch, 0 for a word that is no tag option, and -1 once an error has been
// printed.
struct TagOption {
    const char* word;
    int key;
    const char* rule;  // what a refused value breaks
};

constexpr TagOption kTextOptions[] = {
    {"--tt", CFG_TAG_TITLE, "UTF-8 text, its frame given once"},
    {"--ta", CFG_TAG_ARTIST, "UTF-8 text, its frame given once"},
    {"--tl", CFG_TAG_ALBUM, "UTF-8 text, its frame given once"},
    {"--ty", CFG_TAG_YEAR, "a year of four digits"},
    {"--tn", CFG_TAG_TRACK, "a track number N or N/M"},
    {"--tg", CFG_TAG_GENRE, "UTF-8 text, its frame given once"},
    {"--tc", CFG_TAG_COMMENT, "UTF-8 text"},
    {"--tv", CFG_TAG_TEXT,
     "ID=value with a text frame ID (T and three of A-Z 0-9) or TXXX=description=value, "
     "UTF-8 text, each frame given once"},
};

// A cover is read whole; one larger than the encoder takes is refused by it.
bool read_cover(const char* name, std::vector<unsigned char>& bytes) {
    std::FILE* f = std::fopen(name, "rb");
    if (f == nullptr) return false;
    unsigned char chunk[65536];
    size_t n;
    bool ok = true;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + n);
        // Stops an endless or huge file from filling memory: at most one 64 KiB chunk goes past 32
        // MiB. The cut read still counts as a success, and the size is left for the encoder to
        // judge.
        if (bytes.size() > (size_t(1) << 25)) break;
    }
    // fread returns 0 both at the end and on an error, so the stream has to be asked before it is
    // closed.
    if (std::ferror(f)) ok = false;
    std::fclose(f);
    return ok;
}

}  // namespace

int tag_option(int i, int argc, char** argv, FrontendState& state) {
    const char* w = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    for (const TagOption& o : kTextOptions) {
        if (std::strcmp(w, o.word) != 0) continue;
        if (value == nullptr) {
            print_error("%s needs a value\n", w);
            return -1;
        }
        if (add_setting(state, o.key, 0, value) != ST_OK) {
            print_error("illegal %s option: %s [%s]\n", w, o.rule, value);
            return -1;
        }
        return 2;
    }
    if (std::strcmp(w, "--ti") == 0) {
        if (value == nullptr) {
            print_error("%s needs a value\n", w);
            return -1;
        }
        std::vector<unsigned char> image;
        if (!read_cover(value, image)) {
            print_error("illegal --ti option: cannot read the file [%s]\n", value);
            return -1;
        }
        // An empty file is no image either: the encoder would take it for no cover.
        if (image.empty() || add_setting_bytes(state, CFG_TAG_COVER, std::move(image)) != ST_OK) {
            print_error("illegal --ti option: not a PNG or JPEG image of at most 16 MiB [%s]\n",
                        value);
            return -1;
        }
        return 2;
    }
    if (std::strcmp(w, "--id3v1") == 0) {
        add_setting(state, CFG_TAG_ID3V1, 1, nullptr);
        return 1;
    }
    if (std::strcmp(w, "--id3v2.3") == 0) {
        if (add_setting(state, CFG_TAG_ID3V2_VERSION, 3, nullptr) != ST_OK) {
            print_error("illegal --id3v2.3 option: a text frame given is not one of ID3v2.3\n");
            return -1;
        }
        return 1;
    }
    return 0;
}

}  // namespace vantrel
