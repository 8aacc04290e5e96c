/*
 * encode_buffer: encode PCM that the program makes itself into an MP3 file,
 * through the library's caller source and header-taking caller sink.
 *
 *   encode_buffer out.mp3
 *
 * Three seconds of a stereo chord at 44.1 kHz are handed to the encoder block
 * by block; the encoded bytes come back through the sink, which writes them to
 * the file. The stream is variable bitrate, so at the end the sink is asked
 * how many bytes it received and then handed the Xing header frame, which it
 * writes over the start of the file (the encoder reserved that space).
 *
 * Build against an installed library:
 *   cc -std=c99 encode_buffer.c $(pkg-config --cflags --libs vantrel) -lm -o encode_buffer
 * (-lm for the sin of the chord; add --static to pkg-config to link the
 * static library).
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vantrel/encoder.h>

#define RATE 44100
#define CHANNELS 2
#define SECONDS 3
#define TOTAL_FRAMES ((long)RATE * SECONDS) /* sample frames (one per channel pair) */

static const double PI = 3.14159265358979323846;

/* ---- the PCM source: an A major chord, root and fifth left, third right ---- */

static long next_frame; /* next sample frame to deliver */

static short sample(double t, const double* freqs, int count) {
    double v = 0.0;
    int i;
    for (i = 0; i < count; ++i) v += sin(2.0 * PI * freqs[i] * t);
    /* half a second of fade-in keeps the start free of a click */
    if (t < 0.5) v *= t / 0.5;
    return (short)lrint(v * 9000.0);
}

static int chord_source(void* buffer, int bytes) {
    static const double left[] = {220.0, 329.63, 440.0};
    static const double right[] = {277.18, 554.37};
    unsigned char* out = (unsigned char*)buffer;
    int frames;
    int i;

    if (buffer == NULL) return 0; /* the input is being closed */
    if (next_frame >= TOTAL_FRAMES) return 1;

    frames = bytes / (2 * CHANNELS);
    memset(buffer, 0, (size_t)bytes); /* a short last block ends in silence */
    for (i = 0; i < frames && next_frame < TOTAL_FRAMES; ++i, ++next_frame) {
        const double t = (double)next_frame / RATE;
        const short l = sample(t, left, 3);
        const short r = sample(t, right, 2);
        /* interleaved 16-bit little-endian */
        out[4 * i + 0] = (unsigned char)(l & 0xFF);
        out[4 * i + 1] = (unsigned char)((l >> 8) & 0xFF);
        out[4 * i + 2] = (unsigned char)(r & 0xFF);
        out[4 * i + 3] = (unsigned char)((r >> 8) & 0xFF);
    }
    return 0;
}

/* ---- the output sink ---- */

enum { SINK_STREAM, SINK_ASKED_COUNT, SINK_HEADER, SINK_DONE };

static FILE* out_file;
static long received; /* stream bytes written to the file */
static int sink_phase = SINK_STREAM;
static int sink_failed; /* a write or protocol failure */

static int file_sink(const void* bytes, int count) {
    if (bytes == NULL && count == 0) {
        switch (sink_phase) {
            case SINK_STREAM: /* end of the stream */
                sink_phase = SINK_ASKED_COUNT;
                return 0;
            case SINK_ASKED_COUNT: /* the encoder asks how many bytes arrived */
                sink_phase = SINK_HEADER;
                return (int)received;
            default: /* the header is in place: the end */
                sink_phase = SINK_DONE;
                return 0;
        }
    }
    if (bytes == NULL || count < 0) {
        sink_failed = 1;
        return 1;
    }
    if (sink_phase == SINK_STREAM) {
        if (fwrite(bytes, 1, (size_t)count, out_file) != (size_t)count) {
            sink_failed = 1;
            return 1; /* the encoder ends with its write-failure status */
        }
        received += count;
        return 0;
    }
    if (sink_phase == SINK_HEADER) {
        /* the Xing frame replaces the space reserved at the start */
        if (fseek(out_file, 0L, SEEK_SET) != 0 ||
            fwrite(bytes, 1, (size_t)count, out_file) != (size_t)count ||
            fseek(out_file, 0L, SEEK_END) != 0) {
            sink_failed = 1;
            return 1;
        }
        return 0;
    }
    sink_failed = 1; /* bytes after the end */
    return 1;
}

/* ---- driving the encoder ---- */

static int check(int status, const char* what) {
    if (status != ST_OK) {
        fprintf(stderr, "encode_buffer: %s: %s (status %d)\n", what, status_text(status), status);
        return 0;
    }
    return 1;
}

int main(int argc, char** argv) {
    PcmSourceDesc source;
    int32_t total_frames = 0;
    int32_t rate = 0;
    int status;
    int frames = 0;

    if (argc != 2) {
        fprintf(stderr, "usage: %s out.mp3\n", argv[0]);
        return 2;
    }
    out_file = fopen(argv[1], "wb+");
    if (out_file == NULL) {
        fprintf(stderr, "encode_buffer: cannot create %s\n", argv[1]);
        return 1;
    }

    source.callback = chord_source;
    source.total_bytes = (int32_t)(TOTAL_FRAMES * 2 * CHANNELS);
    source.bits = 16;
    source.rate = RATE;
    source.channels = CHANNELS;

    if (!check(encoder_init(), "init") || !check(encoder_set(CFG_INPUT, 2, &source), "input") ||
        !check(encoder_set(CFG_OUTPUT, 3, (const void*)file_sink), "output") ||
        !check(encoder_set(CFG_VBR, 4, NULL), "variable bitrate") ||
        !check(encoder_start(), "start")) {
        fclose(out_file);
        return 1;
    }
    if (encoder_get(INFO_TOTAL_FRAMES, &total_frames) != ST_OK ||
        encoder_get(INFO_OUTPUT_RATE, &rate) != ST_OK) {
        fprintf(stderr, "encode_buffer: the started encoder refuses a query\n");
        fclose(out_file);
        return 1;
    }

    while ((status = encoder_encode_frame()) == ST_OK) ++frames;
    if (status != ST_END) {
        fprintf(stderr, "encode_buffer: frame %d: %s (status %d)\n", frames, status_text(status),
                status);
        encoder_end();
        fclose(out_file);
        return 1;
    }
    if (!check(encoder_end(), "end")) {
        fclose(out_file);
        return 1;
    }

    if (fclose(out_file) != 0) sink_failed = 1;
    if (sink_failed) {
        fprintf(stderr, "encode_buffer: writing %s failed\n", argv[1]);
        return 1;
    }
    if (sink_phase != SINK_DONE) {
        fprintf(stderr, "encode_buffer: the encoder did not hand over the VBR header\n");
        return 1;
    }
    printf("%s: %d frames (%d estimated), %ld bytes, %d Hz\n", argv[1], frames, (int)total_frames,
           received, (int)rate);
    return 0;
}
