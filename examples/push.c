/*
 * push: encode PCM that the program makes itself into an MP3 file through
 * the push interface, the way a media framework feeds an encoder.
 *
 *   push out.mp3
 *
 * Three seconds of a stereo chord at 44.1 kHz (the one encode_buffer makes)
 * are handed over in pieces of 1000 sample frames; after each piece the bytes
 * made so far are written to the file. The flush ends the stream and gives
 * the rest, and the stream's head (the ID3v2 tag with its final counts, when
 * there is a tag, then the VBR header frame) goes over the start of the file.
 *
 * Build against an installed library:
 *   cc -std=c99 push.c $(pkg-config --cflags --libs vantrel) -lm -o push
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <vantrel/encoder.h>

#define RATE 44100
#define CHANNELS 2
#define SECONDS 3
#define TOTAL_FRAMES ((long)RATE * SECONDS)
#define PIECE 1000

static const double PI = 3.14159265358979323846;

static short sample(double t, const double* freqs, int count) {
    double v = 0.0;
    int i;
    for (i = 0; i < count; ++i) v += sin(2.0 * PI * freqs[i] * t);
    if (t < 0.5) v *= t / 0.5;
    return (short)lrint(v * 9000.0);
}

/* Sample frames [first, first + n) of the chord, interleaved. */
static void make_piece(int16_t* pcm, long first, int n) {
    static const double left[] = {220.0, 329.63, 440.0};
    static const double right[] = {277.18, 554.37};
    int i;
    for (i = 0; i < n; ++i) {
        const double t = (double)(first + i) / RATE;
        pcm[2 * i] = sample(t, left, 3);
        pcm[2 * i + 1] = sample(t, right, 2);
    }
}

static int fail(VantrelEncoder* h, const char* what, int status) {
    fprintf(stderr, "push: %s: %s (status %d)\n", what, vantrel_status_text(h, status), status);
    vantrel_destroy(h);
    return 1;
}

int main(int argc, char** argv) {
    int16_t pcm[PIECE * CHANNELS];
    unsigned char* head = NULL;
    unsigned char* out;
    int capacity, written, status, head_bytes = 0;
    long first, total = 0;
    FILE* file;
    VantrelEncoder* h;

    if (argc != 2) {
        fprintf(stderr, "usage: %s out.mp3\n", argv[0]);
        return 2;
    }
    h = vantrel_create();
    if (h == NULL) {
        fprintf(stderr, "push: out of memory\n");
        return 1;
    }
    if ((status = vantrel_set(h, CFG_INPUT, 5, NULL)) != ST_OK ||
        (status = vantrel_set(h, CFG_INPUT_RATE, RATE, NULL)) != ST_OK ||
        (status = vantrel_set(h, CFG_PUSH_CHANNELS, CHANNELS, NULL)) != ST_OK ||
        (status = vantrel_set(h, CFG_VBR, 4, NULL)) != ST_OK)
        return fail(h, "settings", status);
    if ((status = vantrel_start(h)) != ST_OK) return fail(h, "start", status);

    /* A buffer as large as the bound of one piece takes everything it gives. */
    capacity = vantrel_push_bound(h, PIECE);
    out = malloc((size_t)capacity);
    file = fopen(argv[1], "wb");
    if (out == NULL || file == NULL) {
        fprintf(stderr, "push: cannot create %s\n", argv[1]);
        free(out);
        if (file) fclose(file);
        vantrel_destroy(h);
        return 1;
    }
    for (first = 0; first < TOTAL_FRAMES; first += PIECE) {
        const int n = (int)(TOTAL_FRAMES - first < PIECE ? TOTAL_FRAMES - first : PIECE);
        make_piece(pcm, first, n);
        status = vantrel_push_s16(h, pcm, n, out, capacity, &written);
        if (status != ST_OK) break;
        if (fwrite(out, 1, (size_t)written, file) != (size_t)written) status = ST_WRITE;
        total += written;
    }
    /* The flush may take more than one call when the buffer is small. */
    while (status == ST_OK) {
        status = vantrel_push_flush(h, out, capacity, &written);
        if ((status == ST_OK || status == ST_END) &&
            fwrite(out, 1, (size_t)written, file) != (size_t)written)
            status = ST_WRITE;
        total += written;
    }
    /* A call without a buffer asks for the head's size. */
    if (status == ST_END) {
        status = vantrel_push_head(h, NULL, 0, &head_bytes);
        if (status == ST_BAD_PARAM && head_bytes > 0) {
            head = malloc((size_t)head_bytes);
            status =
                head == NULL ? ST_NO_MEMORY : vantrel_push_head(h, head, head_bytes, &head_bytes);
        }
    }
    if (status == ST_OK && head_bytes > 0 &&
        (fseek(file, 0L, SEEK_SET) != 0 ||
         fwrite(head, 1, (size_t)head_bytes, file) != (size_t)head_bytes))
        status = ST_WRITE;
    free(head);
    free(out);
    if (fclose(file) != 0 && status == ST_OK) status = ST_WRITE;
    if (status != ST_OK) {
        remove(argv[1]);
        return fail(h, "encoding", status);
    }
    printf("%s: %ld bytes, head %d bytes\n", argv[1], total, head_bytes);
    vantrel_destroy(h);
    return 0;
}
