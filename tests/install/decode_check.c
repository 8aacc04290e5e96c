/*
 * decode_check FILE SECONDS
 *
 * Checks a variable-bitrate MP3 file made from SECONDS of 44.1 kHz stereo:
 *  - walking the frame headers from byte 0 lands exactly on the end of file;
 *  - the first frame is a Xing header whose frame count is the number of
 *    frames after it and whose byte count is the file's length;
 *  - libmpg123 decodes the whole file without an error, to at least SECONDS
 *    of stereo at 44.1 kHz (and not much more), 1152 samples for every frame
 *    after the header, and the sound is not silence.
 * Any failure prints a reason and exits 1. libmpg123 prints its own warnings
 * on standard error; the calling script treats any such text as a failure.
 */
#include <math.h>
#include <mpg123.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int fail(const char* what) {
    fprintf(stderr, "decode_check: %s\n", what);
    return 1;
}

static unsigned long be32(const unsigned char* p) {
    return (unsigned long)p[0] << 24 | (unsigned long)p[1] << 16 | (unsigned long)p[2] << 8 | p[3];
}

/* Length in bytes of the Layer III frame whose header starts at p, 0 if none. */
static long frame_length(const unsigned char* p, int* mpeg1, int* mono) {
    static const int kbps1[16] = {0,   32,  40,  48,  56,  64,  80,  96,
                                  112, 128, 160, 192, 224, 256, 320, 0};
    static const int kbps2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
    static const int rates1[3] = {44100, 48000, 32000};
    int version, bitrate, rate;
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return 0;
    if (((p[1] >> 1) & 3) != 1) return 0; /* Layer III */
    version = (p[1] >> 3) & 3;            /* 3 MPEG-1, 2 MPEG-2 */
    if (version != 3 && version != 2) return 0;
    bitrate = (version == 3 ? kbps1 : kbps2)[p[2] >> 4];
    if ((p[2] >> 2 & 3) == 3 || bitrate == 0) return 0;
    rate = rates1[p[2] >> 2 & 3] / (version == 3 ? 1 : 2);
    *mpeg1 = version == 3;
    *mono = (p[3] >> 6) == 3;
    return (version == 3 ? 144000L : 72000L) * bitrate / rate + (p[2] >> 1 & 1);
}

int main(int argc, char** argv) {
    FILE* f;
    unsigned char* data;
    long size, pos, n, frames = 0;
    int mpeg1 = 0, mono = 0, first_mpeg1 = 0, first_mono = 0;
    long xing_at;
    double seconds;
    mpg123_handle* mh;
    int err, channels = 0, encoding = 0;
    long rate = 0;
    unsigned char buf[16384];
    size_t done;
    long samples = 0; /* per channel */
    double energy = 0.0;

    if (argc != 3) return fail("usage: decode_check FILE SECONDS");
    seconds = atof(argv[2]);

    /* 1. the frame walk */
    f = fopen(argv[1], "rb");
    if (f == NULL) return fail("cannot open the file");
    fseek(f, 0, SEEK_END);
    size = ftell(f);
    fseek(f, 0, SEEK_SET);
    if (size < 4) return fail("file too short");
    data = malloc((size_t)size);
    if (data == NULL || fread(data, 1, (size_t)size, f) != (size_t)size) return fail("read failed");
    fclose(f);
    for (pos = 0; pos + 4 <= size; pos += n, ++frames) {
        n = frame_length(data + pos, &mpeg1, &mono);
        if (n == 0) {
            fprintf(stderr, "decode_check: no frame header at byte %ld\n", pos);
            return 1;
        }
        if (frames == 0) first_mpeg1 = mpeg1, first_mono = mono;
    }
    if (pos != size) return fail("the last frame does not end at the end of the file");

    /* 2. the Xing header frame */
    xing_at = 4 + (first_mpeg1 ? (first_mono ? 17 : 32) : (first_mono ? 9 : 17));
    if (size < xing_at + 16 || memcmp(data + xing_at, "Xing", 4) != 0)
        return fail("the first frame is not a Xing header");
    if ((be32(data + xing_at + 4) & 3) != 3)
        return fail("the Xing header lacks frame or byte counts");
    if ((long)be32(data + xing_at + 8) != frames - 1) {
        fprintf(stderr, "decode_check: Xing frame count %lu, the file has %ld frames after it\n",
                be32(data + xing_at + 8), frames - 1);
        return 1;
    }
    if ((long)be32(data + xing_at + 12) != size) {
        fprintf(stderr, "decode_check: Xing byte count %lu, file size %ld\n",
                be32(data + xing_at + 12), size);
        return 1;
    }
    free(data);

    /* 3. an independent decode */
    if (mpg123_init() != MPG123_OK) return fail("mpg123_init failed");
    mh = mpg123_new(NULL, &err);
    if (mh == NULL) return fail("mpg123_new failed");
    mpg123_param(mh, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
    mpg123_format_none(mh);
    mpg123_format(mh, 44100, MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open(mh, argv[1]) != MPG123_OK) return fail(mpg123_strerror(mh));
    for (;;) {
        err = mpg123_read(mh, buf, sizeof buf, &done);
        if (err == MPG123_NEW_FORMAT) {
            mpg123_getformat(mh, &rate, &channels, &encoding);
            continue;
        }
        if (err != MPG123_OK && err != MPG123_DONE) return fail(mpg123_strerror(mh));
        {
            const short* s = (const short*)buf;
            size_t i;
            for (i = 0; i < done / 2; ++i) energy += (double)s[i] * s[i];
            samples += (long)(done / 4);
        }
        if (err == MPG123_DONE) break;
    }
    mpg123_close(mh);
    mpg123_delete(mh);
    if (rate != 44100 || channels != 2) return fail("the decoder did not report 44.1 kHz stereo");
    /* Without gapless trimming every audio frame gives 1152 samples; the
     * Xing frame gives none when the decoder takes it for a header. */
    if (samples != (frames - 1) * 1152L) {
        fprintf(stderr, "decode_check: %ld samples decoded, %ld frames after the header\n", samples,
                frames - 1);
        return 1;
    }
    /* Every input sample comes out after the encoder delay of 1689 samples,
     * with fewer than a frame of silence after it. */
    if (samples < (long)(seconds * 44100) + 1689 ||
        samples >= (long)(seconds * 44100) + 1689 + 1152) {
        fprintf(stderr, "decode_check: %ld samples decoded for %.2f s of input\n", samples,
                seconds);
        return 1;
    }
    if (sqrt(energy / (2.0 * (double)samples)) < 1000.0)
        return fail("the decoded sound is silence");
    printf("decode_check: %ld frames, %ld bytes, %ld samples, rms %.0f\n", frames, size, samples,
           sqrt(energy / (2.0 * (double)samples)));
    return 0;
}
