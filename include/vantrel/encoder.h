/*
 * Vantrel MPEG audio Layer III encoder: the public interface.
 *
 * Encoders are handles driven by numeric keys, any number alive at once and
 * each usable from its own thread (one thread at a time per handle):
 *   h = vantrel_create();                 NULL when out of memory
 *   vantrel_set(h, CFG_..., value, pointer);
 *   vantrel_start(h);                     open input and output, derive the stream
 *   vantrel_get(h, INFO_..., &out);
 *   vantrel_encode_frame(h) until ST_END  (or one vantrel_encode_all)
 *   vantrel_end(h); vantrel_destroy(h);
 *
 * The encoder_* functions drive one default handle of the process:
 *   encoder_init();                       reset every setting
 *   encoder_set(CFG_..., value, pointer); any number of settings
 *   encoder_start();                      open input and output, derive the stream
 *   encoder_get(INFO_..., &out);          read derived values
 *   encoder_encode_frame() until ST_END   (or one encoder_encode_all)
 *   encoder_end();                        release caller data
 *
 * A file output is written to a hidden temporary file beside its name and
 * renamed into place only when the stream is complete: a failed or abandoned
 * encoding leaves an existing file as it was. The name "-" is standard
 * output. On outputs that cannot be rewritten at the end (standard output,
 * pipes, devices, type-2 sinks) the stream starts with its first audio frame:
 * no header frame. RIFF wrapping is refused (ST_RIFF_NOT_SEEKABLE) for
 * standard output, pipes, devices and pushed streams; a sink takes the plain
 * stream, the wrapper switched off.
 * Every other plain stream starts with a header frame ("Xing" for variable,
 * "Info" for constant bitrate) after any ID3v2 tag; RIFF wrapped streams take
 * no ID3 tags (ST_BAD_PARAM at start).
 *
 * A call out of this order (set, init or start while started; get or encode
 * while not started) or with a bad argument (unknown key, NULL where data is
 * needed, negative byte count) returns ST_BAD_PARAM and changes nothing. So
 * does a call on a handle from inside one of its own callbacks (source, sink,
 * message, question) while the call that runs them is not done; a
 * vantrel_destroy from there does nothing.
 * encoder_end before the last frame abandons the encoding: the input is
 * closed, a temporary output file is removed (a sink gets no end call) and
 * ST_INTERRUPTED is returned; the encoder can then be set up anew.
 *
 * The library prints nothing and reads nothing from the terminal: its texts
 * go to the message callback (CFG_MESSAGE_CALLBACK), the overwrite question
 * to the ask callback (CFG_ASK_CALLBACK). Every call runs with the encoder's
 * own floating-point modes and gives the caller's back on return.
 *
 * Usable from C and C++.
 */
#ifndef VANTREL_ENCODER_H
#define VANTREL_ENCODER_H

#include <signal.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Keys of encoder_set. */
enum {
    /* value: 0 file (pointer = name), 1 stdin, 2 caller source (pointer =
     * PcmSourceDesc*), 3 caller source with context (pointer = VantrelSource*),
     * 5 pushed PCM (see vantrel_push_s16; rate CFG_INPUT_RATE, channels
     * CFG_PUSH_CHANNELS) */
    CFG_INPUT = 1,
    /* value: 0 file (pointer = name), 2 sink, 3 sink that takes the header frame
     * (pointer = OutputSinkFn), 4 sink with context (pointer = VantrelSink*) */
    CFG_OUTPUT = 2,
    CFG_MODE = 3,        /* 0 mono, 1 stereo, 2 joint stereo, 3 forced mid/side, 4 dual channel */
    CFG_BITRATE = 4,     /* kbit/s */
    CFG_INPUT_RATE = 5,  /* Hz */
    CFG_OUTPUT_RATE = 6, /* Hz */
    CFG_RAW_OFFSET = 7,  /* bytes of header to skip; any value but -1 selects raw PCM */
    CFG_PSYCHO = 8,      /* 0 disables the psychoacoustic model */
    CFG_LOWPASS = 9,     /* 0 off, other on */
    CFG_USE_MMX = 10,
    CFG_USE_3DNOW = 11,
    CFG_USE_SSE = 12,
    CFG_USE_E3DNOW = 13,
    CFG_SPC1 = 14,
    CFG_SPC2 = 15,
    CFG_ID3_TAG = 16,  /* value: byte count, pointer: bytes appended after the last frame */
    CFG_EMPHASIS = 17, /* 0 none, 1 50/15 us, 3 CCITT J.17 */
    CFG_VBR = 18,      /* value: quality 0 (best) .. 9; negative gives 4 */
    CFG_BYTE_SWAP = 20,
    CFG_RAW_8BIT = 21,
    CFG_RAW_MONO = 22,
    CFG_RAW_TOWNS = 23,
    CFG_RIFF = 26,      /* 0 plain, 1 RIFF/WAVE, 2 RIFF/RMP3 */
    CFG_RIFF_INFO = 27, /* value: byte count, pointer: 4-byte id followed by the data */
    CFG_VERIFY_OVERWRITE = 28,
    CFG_OUTPUT_DIR = 29,      /* pointer: directory text */
    CFG_VBR_RANGE = 30,       /* value: minimum kbit/s, pointer: maximum kbit/s as an integer */
    CFG_LOWPASS_RATIO = 31,   /* value a, pointer b (0..100 each) */
    CFG_MS_THRESHOLD = 32,    /* value a, pointer b (0..100 each) */
    CFG_LANGUAGE = 33,        /* 0 from the environment, 1 sjis, 2 eucjp, 3 eng, 4 ger, 5 esp */
    CFG_INPUT_BYTES = 34,     /* -1 unlimited, -2 from the input */
    CFG_BUFFERED_OUTPUT = 35, /* 0: flush after every frame */
    CFG_INTERRUPT_FLAG = 36,  /* pointer: const volatile sig_atomic_t* set by the caller's signal
                                 handler (see encoder_flush) */
    CFG_QUALITY_MODE = 37,    /* 1: slower search for better sound, 0: the fast default */
    /* Tags. Texts are NUL-terminated UTF-8 (pointer; NULL or "" removes the
     * field). Any field asks for an ID3v2 tag before the stream; every check
     * is made when the key is set (ST_BAD_PARAM, the tag unchanged). */
    CFG_TAG_TITLE = 40,
    CFG_TAG_ARTIST = 41,
    CFG_TAG_ALBUM = 42,
    CFG_TAG_YEAR = 43,  /* four digits */
    CFG_TAG_TRACK = 44, /* "3" or "3/12" */
    CFG_TAG_GENRE = 45,
    CFG_TAG_COMMENT = 46,
    CFG_TAG_TEXT = 47, /* pointer: "ID=value" for any other text frame (ID: T + three of A-Z 0-9),
                          or "TXXX=description=value" for a user text frame */
    CFG_TAG_COVER =
        48, /* value: byte count, pointer: PNG or JPEG file bytes (front cover); 0 removes it */
    CFG_TAG_ID3V1 = 49, /* 1: an ID3v1.1 tag of the same fields at the very end */
    /* These four survive encoder_init, like the language. */
    CFG_MESSAGE_CALLBACK = 50,  /* pointer: VantrelMessageFn, NULL for silence (the default) */
    CFG_MESSAGE_USER = 51,      /* pointer: handed to the message callback */
    CFG_ASK_CALLBACK = 52,      /* pointer: VantrelAskFn; without one an overwrite is refused */
    CFG_ASK_USER = 53,          /* pointer: handed to the ask callback */
    CFG_DEBUG = 54,             /* nonzero: kernel choices and the SSE check as VANTREL_MSG_DEBUG
                                   texts (survives encoder_init) */
    CFG_TAG_ID3V2_VERSION = 55, /* 4 (default, UTF-8 text) or 3 (UTF-16 text) */
    CFG_NO_INPUT_TAGS =
        56, /* 1: tags of the input file (title, artist, ...) are not carried to the output */
    CFG_PUSH_CHANNELS = 60, /* 1 or 2 (the default): channels of pushed PCM */
    CFG_FRAME_ALIGNED = 61, /* 1: pushed streams come out in whole frames only, with no room
                               reserved at the start and no header frame (for muxers); an
                               ID3v2 tag comes first, as a piece of its own */
    /* value: kbit/s. Average bitrate: a variable-bitrate stream (Xing header
     * frame) steered to this mean, each frame within the VBR range (CFG_VBR_RANGE,
     * by default the version's whole table from the CFG_BITRATE minimum);
     * replaces the quality of CFG_VBR. 8 to 320 (else ST_BAD_PARAM); a mean
     * outside the range gives ST_BAD_BITRATE at start. */
    CFG_ABR = 62,
    /* value 1: ReplayGain 2.0 (reference -18 LUFS, gain = -18 - integrated
     * loudness after EBU R 128). The loudness and sample peak of the PCM the
     * encoder codes (after any resampling and downmix) are measured while it
     * encodes and written when the stream is complete: TXXX frames
     * REPLAYGAIN_TRACK_GAIN ("-6.52 dB", within +-51.1 dB) and
     * REPLAYGAIN_TRACK_PEAK ("0.988525") in the ID3v2 tag, and the header
     * frame's peak and radio gain fields. The output must be a file that can
     * be rewritten, not RIFF wrapped (else ST_BAD_PARAM at start, with a
     * message); the input may be anything, standard input included. Audio
     * with nothing above the gates (silence) gets no gain fields, with a
     * warning. 0: none (the default). */
    CFG_REPLAYGAIN = 63,
    /* pointer: const VantrelLoudness* filled by vantrel_measure with every
     * stream of the album (NULL: none). With CFG_REPLAYGAIN, adds
     * REPLAYGAIN_ALBUM_GAIN and _PEAK and the header frame's audiophile gain
     * field. The object must live until start has returned. */
    CFG_REPLAYGAIN_ALBUM = 64,
    /* 0: the AVX2 kernels are not used (the SSE ones take their place; the
     * output is the same); nonzero: they are where the processor and the
     * system have AVX2 (the default). */
    CFG_USE_AVX2 = 65
};

/* Keys of encoder_get. */
enum {
    INFO_INPUT_NAME = 1,  /* out: char[256] */
    INFO_OUTPUT_NAME = 2, /* out: char[256] */
    INFO_MODE = 3,
    INFO_BITRATE = 4,
    INFO_INPUT_RATE = 5,
    INFO_OUTPUT_RATE = 6,
    INFO_RAW_OFFSET = 7,
    INFO_PSYCHO = 8,
    INFO_MMX = 9,
    INFO_3DNOW = 10,
    INFO_SSE = 11,
    INFO_E3DNOW = 12,
    INFO_SPC1 = 13,
    INFO_SPC2 = 14,
    INFO_TOTAL_FRAMES = 15,
    INFO_FRAME_SAMPLES = 16,
    INFO_MPEG_VERSION = 17,
    /* The end of the stream: a decoder that outputs every sample gives
     * INFO_ENCODER_DELAY samples before the first input sample, then the
     * INFO_SAMPLES_ENCODED input samples (per channel, at the output rate),
     * then INFO_END_PADDING samples. The delay is valid after start, the rest
     * after the end of the stream (also once the encoder has stopped). */
    INFO_ENCODER_DELAY = 18,
    INFO_END_PADDING = 19,
    INFO_SAMPLES_ENCODED = 20, /* out: int64_t */
    INFO_INPUT_COMPLETE = 21,  /* 1: all the audio the input declared was read, or an input
                                  of unknown length reached its end; 0: it ended early */
    /* 1: the interrupt flag (CFG_INTERRUPT_FLAG) was set when the stream was
     * put in place, so it may be short and a file that existed under the
     * output name was kept; 0: it was not, and the stream is complete and in
     * place whatever the flag became after. */
    INFO_INTERRUPTED = 28,
    INFO_DOWNMIX_NOTE =
        45, /* out: char[256]; how more than two input channels were mixed down, "" otherwise */
    INFO_RATE_CHOICE = 22,     /* out: char[96], one line of English: what start chose that
                                  the settings did not say (the rate a bitrate, a VBR quality or
                                  an unsupported -d rate led to, a bitrate the stream's version
                                  lacks); "" when nothing */
    INFO_VBR = 23,             /* 0 constant bitrate, 1 variable by quality, 2 average bitrate
                                  (INFO_BITRATE is then the mean) */
    INFO_VBR_QUALITY = 24,     /* 0..9 for a variable bitrate by quality, else -1 */
    INFO_VBR_MIN_BITRATE = 25, /* kbit/s: a variable or average bitrate's range, else the */
    INFO_VBR_MAX_BITRATE = 26, /* constant bitrate */
    INFO_MPEG_2_5 = 27, /* 1: an MPEG-2.5 stream (8, 11.025, 12 kHz; INFO_MPEG_VERSION is 0) */
    /* Bytes of the ID3v2 tag at the start of the stream (0 when none): a
     * type-3 sink puts the header frame at this offset. Valid after start,
     * and after the end of the stream as the counts are. */
    INFO_TAG_BYTES = 40
};

/* Status codes. */
enum {
    ST_OK = 0,
    ST_END = 1,
    ST_INTERRUPTED = 2,
    ST_INTERNAL = 10,
    ST_BAD_PARAM = 11,
    ST_NO_FPU = 12,
    ST_OPEN_INPUT = 13,
    ST_OPEN_OUTPUT = 14,
    ST_BAD_RATE = 15,
    ST_BAD_BITRATE = 16,
    ST_BAD_WAVE = 17,
    ST_SEEK = 18,
    ST_SAME_FILE = 19,         /* the output is the input file (same device and inode) */
    ST_RIFF_NOT_SEEKABLE = 20, /* RIFF wrapping asked for an output that cannot be rewritten */
    ST_NO_MEMORY = 21,         /* the encoding cannot go on: the output is discarded */
    ST_WRITE = 24, /* a write failed or the sink refused bytes: the output is discarded */
    ST_READ = 25   /* reading the input failed, or a coded input was damaged or cut: the
                      output is discarded */
};

/* Kinds of the texts handed to the message callback. */
enum {
    VANTREL_MSG_REPORT = 0,  /* notices of start (an overwrite refused without asking) */
    VANTREL_MSG_WARNING = 1, /* the encoding goes on */
    VANTREL_MSG_ERROR = 2,   /* a status other than ST_OK follows */
    VANTREL_MSG_DEBUG = 3    /* only with CFG_DEBUG */
};

/* `text` is complete, line ends included, in the handle's language; it is
 * valid during the call only. */
typedef void (*VantrelMessageFn)(void* user, int kind, const char* text);
/* The output file `output_name` exists: 1 overwrites it, anything else keeps
 * it and start returns ST_INTERRUPTED. */
typedef int (*VantrelAskFn)(void* user, const char* output_name);

/* Fills `bytes` bytes of interleaved PCM and returns 0, or returns nonzero at
 * the end of the audio (delivering nothing). Called once with (NULL, 0) when
 * the input is closed. */
typedef int (*PcmSourceFn)(void* buffer, int bytes);

/* Receives consecutive output bytes; returns 0 when accepted. Called with
 * (NULL, 0) at the end of the stream; a type-3 sink is then asked for its byte
 * count by a second (NULL, 0) call, handed the header frame, and called
 * with (NULL, 0) once more. The header frame replaces the zero frame that
 * follows the ID3v2 tag (INFO_TAG_BYTES from the start); a count of 0 refuses
 * it. */
typedef int (*OutputSinkFn)(const void* bytes, int count);

/* The same two with the caller's context pointer. */
typedef int (*VantrelSourceFn)(void* user, void* buffer, int bytes);
typedef int (*VantrelSinkFn)(void* user, const void* bytes, int count);

typedef struct VantrelSource {
    VantrelSourceFn callback;
    void* user;
    int64_t total_bytes; /* bytes the source will deliver; -1 when unknown */
    int32_t bits;        /* 16 or 8 */
    int32_t rate;        /* Hz */
    int32_t channels;    /* 1 or 2 */
} VantrelSource;

typedef struct VantrelSink {
    VantrelSinkFn callback;
    void* user;
    int32_t takes_header; /* 1: as CFG_OUTPUT 3 (handed the VBR header at the end), 0: as 2 */
} VantrelSink;

typedef struct PcmSourceDesc {
    PcmSourceFn callback;
    int32_t total_bytes; /* bytes the source will deliver; -1 when unknown */
    int32_t bits;        /* 16 or 8 */
    int32_t rate;        /* Hz */
    int32_t channels;    /* 1 or 2 */
} PcmSourceDesc;

int encoder_init(void);
int encoder_set(int key, int32_t value, const void* pointer);
int encoder_start(void);
int encoder_get(int key, void* out);
int encoder_encode_frame(void);
int encoder_encode_all(int* frames);

/* Ends the stream now, as the end of the input would: the samples in hand
 * are encoded, the stream is finished (VBR header, RIFF sizes, tag) and the
 * output committed. Returns ST_END like the last encoder_encode_frame, or
 * ST_BAD_PARAM when the encoder is not started.
 *
 * Interrupted encodings: a caller whose signal handler sets the flag given
 * with CFG_INTERRUPT_FLAG calls encoder_flush when it finds the flag set.
 * Whenever the stream ends (here or in encoder_encode_frame) with the flag
 * nonzero, a file that exists under the output name is kept unchanged and the
 * shorter stream discarded; under a new name the shorter stream is kept (and
 * none when not a frame was encoded). The flag is read a last time when the
 * stream is on disk, just before it is renamed into place; INFO_INTERRUPTED
 * tells which way that went. While the flag is set, a write to a pipe or
 * socket whose reader does not read fails after half a second (ST_WRITE). A read of standard input
 * cut short by the signal (a handler installed without SA_RESTART) counts as the end of the input.
 */
int encoder_flush(void);

/* Releases caller data. A stream still unfinished is abandoned: its
 * temporary file is removed and the encoder stops. */
int encoder_end(void);
/* The text of a status code in the default handle's language. */
const char* status_text(int code);

/* Handles. Each function does what its encoder_* namesake does, on `h`;
 * a NULL handle gives ST_BAD_PARAM. A new handle is as after encoder_init. */
typedef struct VantrelEncoder VantrelEncoder;

VantrelEncoder* vantrel_create(void);
/* NULL is fine; an unfinished stream is abandoned as by vantrel_end. */
void vantrel_destroy(VantrelEncoder* h);
/* As encoder_init: every setting back to its default (callbacks, language
 * and the debug flag stay), for the next stream on the same handle. */
int vantrel_init(VantrelEncoder* h);
int vantrel_set(VantrelEncoder* h, int key, int32_t value, const void* pointer);
int vantrel_start(VantrelEncoder* h);
int vantrel_get(VantrelEncoder* h, int key, void* out);
int vantrel_encode_frame(VantrelEncoder* h);
int vantrel_encode_all(VantrelEncoder* h, int* frames);
int vantrel_flush(VantrelEncoder* h);
int vantrel_end(VantrelEncoder* h);
/* The text of a status code in the handle's language (NULL: English). */
const char* vantrel_status_text(const VantrelEncoder* h, int code);

/* Push interface, the way media frameworks feed encoders. Set CFG_INPUT 5
 * (with CFG_INPUT_RATE and CFG_PUSH_CHANNELS; CFG_OUTPUT is not used), start,
 * then hand over interleaved PCM of any length, 0 and 1 sample frames
 * included. A frame is encoded as soon as a whole frame of input waits, and
 * the bytes made so far are copied to `out` (at most `capacity`, the count in
 * *written); what does not fit stays queued for the next call. The bytes are
 * those an encoding of the same audio from a file gives.
 *
 *   vantrel_push_s16(h, pcm, frames, out, capacity, &written);   repeatedly
 *   vantrel_push_flush(h, out, capacity, &written);   until ST_END
 *   vantrel_push_head(h, head, size, &n);             write over the first n
 *                                                     bytes of the stream
 *
 * Float samples are converted as those of a float file are: x * 32768,
 * rounded to nearest with halves up (floor(x * 32768 + 0.5)) and saturated,
 * infinities to full scale; NaN gives 0. CFG_RIFF is refused at start
 * (ST_RIFF_NOT_SEEKABLE): the wrapper goes over the start of the complete
 * stream, which a pushed stream has already handed out. The encoder delay
 * and the end padding are INFO_ENCODER_DELAY and INFO_END_PADDING. vantrel_encode_frame
 * and vantrel_encode_all refuse a push stream (ST_BAD_PARAM); vantrel_flush
 * ends it as vantrel_push_flush does, its bytes then waiting for
 * vantrel_push_flush. Returns ST_OK, or ST_BAD_PARAM for a handle not
 * started with pushed input, a negative count, or NULL where data is needed. */
int vantrel_push_s16(VantrelEncoder* h, const int16_t* pcm, int frames, uint8_t* out, int capacity,
                     int* written);
int vantrel_push_float(VantrelEncoder* h, const float* pcm, int frames, uint8_t* out, int capacity,
                       int* written);
/* Bytes that a push of `frames` sample frames followed by the flush can
 * give, queued bytes included: a buffer this large takes everything. -1 for
 * a handle without a push stream or a negative count. */
int vantrel_push_bound(const VantrelEncoder* h, int frames);
/* Ends the stream (also early: the same end an interrupt gives) and hands
 * out the rest: ST_END once the last byte is out, ST_OK while more waits for
 * another call. */
int vantrel_push_flush(VantrelEncoder* h, uint8_t* out, int capacity, int* written);
/* After the end: the header frame ("Xing" for VBR, "Info" for CBR; at most
 * VANTREL_HEADER_FRAME_MAX bytes) to write over the room reserved at the
 * start of the stream, after any ID3v2 tag (INFO_TAG_BYTES); none (*written
 * 0) with frame-aligned output. A smaller buffer gives ST_BAD_PARAM with the
 * size needed in *written. */
#define VANTREL_HEADER_FRAME_MAX 1441
int vantrel_header_frame(const VantrelEncoder* h, uint8_t* out, int capacity, int* written);
/* After the end: the head of the stream, to write over its first *written
 * bytes: the ID3v2 tag again, with the stream's true gapless counts in its
 * iTunSMPB comment (INFO_TAG_BYTES bytes, the length it was sent with; none
 * without a tag; the tag sent at start holds zero counts until then), then
 * the header frame of vantrel_header_frame. With it in
 * place the stream is byte for byte the file an encoding of the same audio
 * and settings writes. At most INFO_TAG_BYTES + VANTREL_HEADER_FRAME_MAX
 * bytes; nothing (*written 0) with frame-aligned output, whose tag carries no
 * counts. A smaller buffer gives ST_BAD_PARAM with the size needed in
 * *written. */
int vantrel_push_head(const VantrelEncoder* h, uint8_t* out, int capacity, int* written);

/* Loudness of a group of streams (an album), for CFG_REPLAYGAIN_ALBUM.
 *
 *   VantrelLoudness* album = vantrel_loudness_create();
 *   for each stream: set its input keys on h, vantrel_measure(h, album);
 *   then encode each with CFG_REPLAYGAIN 1 and CFG_REPLAYGAIN_ALBUM album.
 *
 * The album's loudness is gated over all its streams together (not an
 * average of theirs); its peak is the largest. Any number of threads may
 * measure into one object at once. */
typedef struct VantrelLoudness VantrelLoudness;
VantrelLoudness* vantrel_loudness_create(void); /* NULL when out of memory */
void vantrel_loudness_destroy(VantrelLoudness* l);
/* Reads the whole input set up on the handle (CFG_INPUT and the keys that
 * shape the PCM: rates, channels, raw format, ...) exactly as start would,
 * measures it and adds it to `l`; nothing is written and the handle's
 * settings stay as they were (it is not started). A file, or a caller
 * source, which is read to its end and closed (its NULL, 0 call) and must
 * then deliver the same audio again for the encoding; standard input and
 * pushed PCM are refused (ST_BAD_PARAM), as they cannot be read twice.
 * Returns start's status for an input it refuses. */
int vantrel_measure(VantrelEncoder* h, VantrelLoudness* l);
/* The ReplayGain 2.0 gain of everything measured into `l` and its peak (1.0
 * full scale); ST_BAD_PARAM when nothing above the gates was measured. */
int vantrel_loudness_gain(const VantrelLoudness* l, double* gain_db, double* peak);

#ifdef __cplusplus
}
#endif

#endif /* VANTREL_ENCODER_H */
