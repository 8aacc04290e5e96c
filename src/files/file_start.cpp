// The file layer's start: the input file or standard input opened and its
// facts read (the native WAVE reader, raw PCM or libsndfile), the output
// named and put in its folder, the checks of what the output is, the
// overwrite question, and the temporary output file, opened when the core's
// start asks for it and put in place or removed at the end. Caller input
// (a source, pushed PCM) and sinks go to the core as they are.
#include "files/file_start.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/message_slots.h"
#include "base/output_name.h"
#include "base/report.h"
#include "bitstream/output_file.h"
#include "control/encoder.h"
#include "control/start.h"
#include "input/pcm_input.h"
#include "input/sndfile_input.h"

namespace vantrel {

namespace {

bool file_exists(const char* name) {
    std::FILE* f = std::fopen(name, "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

const char* shown_input_name(const EncoderSettings& s) {
    return s.input_is_stdin || !s.input_name[0] ? "stdin" : s.input_name;
}

void cannot_read(const Encoder& enc, const std::string& why) {
    enc.report.sayf(VANTREL_MSG_ERROR, "Can't read `%s': %s.\n", shown_input_name(enc.settings),
                    why.c_str());
}

// The input through libsndfile: every sample frame as 16 bits in one or two
// channels, whatever the source held.
int read_sound_facts(Encoder& enc, InputFacts& facts) {
    EncoderSettings& s = enc.settings;
    PcmInput& in = enc.input;
    // A signal that cut the header short leaves nothing to explain.
    const auto interrupted = [&s] { return s.interrupt_flag && *s.interrupt_flag; };
    if (interrupted()) return ST_INTERRUPTED;
    std::string why;
    const SndfileStatus st = pcm_input_open_sound(in, why);
    if (st != SndfileStatus::ok) {
        if (interrupted()) return ST_INTERRUPTED;
        cannot_read(enc, why);
        return st == SndfileStatus::bad_rate      ? ST_BAD_RATE
               : st == SndfileStatus::read_failed ? ST_READ
                                                  : ST_BAD_WAVE;
    }
    const SndfileInput& sound = *in.sound;
    if (s.input_rate == -1) {
        s.input_rate = sound.rate;
        facts.rate_from_input = true;
    }
    facts.bits = 16;
    facts.channels = sound.channels;
    facts.byte_count = sound.frames >= 0 ? sound.frames * sound.channels * 2 : -1;
    in.declared_bytes = facts.byte_count >= 0 ? facts.byte_count : kUnlimited;
    // A sized container that holds less than its header declares is read
    // to its end, as a cut WAVE file is.
    if (sound.declared_frames >= 0 &&
        (sound.frames < 0 || sound.declared_frames > sound.frames || sound.bytes->streamed())) {
        in.declared_bytes = sound.declared_frames * sound.channels * 2;
        in.declared_by_header = true;
    }
    if (!s.no_input_tags) enc.input_tags = sndfile_tags(sound);
    return ST_OK;
}

// The native reader's input must hold one complete sample frame: without
// one there is nothing to encode, as for a WAVE file without audio. A pipe
// is read that far ahead.
int audio_present(Encoder& enc, const InputFacts& facts) {
    PcmInput& in = enc.input;
    const int64_t frame = int64_t(std::max(1, facts.bits / 8)) * (facts.channels == 1 ? 1 : 2);
    bool present = facts.byte_count < 0 || facts.byte_count >= frame;
    // A pipe's count is at most what its header declares.
    if (present && pcm_input_remaining(in) < 0) {
        const int64_t want = in.data_left == kUnlimited ? frame : std::min(frame, in.data_left);
        present = want >= frame && pcm_input_peek(in, size_t(frame));
        const EncoderSettings& s = enc.settings;
        if (s.interrupt_flag && *s.interrupt_flag) return ST_INTERRUPTED;
        if (in.read_error) {
            cannot_read(enc, in.failure);
            return ST_READ;
        }
    }
    if (present) return ST_OK;
    cannot_read(enc, "it holds no audio");
    return ST_BAD_WAVE;
}

// Parameters of the opened file or standard input: the native WAVE reader,
// raw PCM, or libsndfile for everything else.
int read_file_facts(Encoder& enc, InputFacts& facts) {
    EncoderSettings& s = enc.settings;
    PcmInput& in = enc.input;
    const auto interrupted = [&s] { return s.interrupt_flag && *s.interrupt_flag; };
    if (s.raw_offset == -1) {
        // What the native reader does not take goes to libsndfile.
        pcm_input_begin_header(in);
        int error = 0;
        const WaveHeader h = parse_wave_header(in.file, in.interrupt_flag, &error);
        if (interrupted()) return ST_INTERRUPTED;
        if (error != 0) {
            cannot_read(enc, std::strerror(error));
            return ST_READ;
        }
        if (!h.accepted || h.data_size == 0) return read_sound_facts(enc, facts);
        std::vector<uint8_t> header;
        pcm_input_keep_native(in, &header);
        if (!s.no_input_tags) {
            int tag_error = 0;
            enc.input_tags = !header.empty() ? sndfile_tags_of_bytes(header.data(), header.size())
                             : in.start_offset == 0
                                 ? sndfile_tags_of_fd(fileno(in.file), &tag_error)
                                 : InputTags{};
            if (tag_error != 0) {
                cannot_read(enc, std::strerror(tag_error));
                return ST_READ;
            }
        }
        if (s.input_rate == -1) {
            s.input_rate = h.rate;
            facts.rate_from_input = true;
        }
        const int64_t remaining = pcm_input_remaining(in);
        if (h.data_size == kStreamedDataSize) {
            // Streamed WAVE: the size was never filled in, read to the end.
            in.data_left = kUnlimited;
            facts.byte_count = remaining;
        } else {
            // A size running past the end ends at the end of input anyway.
            in.data_left = h.data_size;
            in.declared_bytes = h.data_size;
            in.declared_by_header = true;
            facts.byte_count =
                remaining >= 0 ? std::min<int64_t>(remaining, h.data_size) : h.data_size;
        }
        facts.bits = h.bits;
        facts.channels = h.channels;
        return audio_present(enc, facts);
    }
    const int64_t offset = std::max(0, s.raw_offset);
    const int64_t remaining = pcm_input_remaining(in);
    facts.byte_count = remaining >= 0 ? std::max<int64_t>(0, remaining - offset) : -1;
    facts.bits = s.raw_8bit ? 8 : 16;
    facts.channels = s.raw_mono ? 1 : 2;
    if (remaining >= 0 && remaining <= offset) return audio_present(enc, facts);
    if (!pcm_input_skip(in, offset)) {
        if (interrupted()) return ST_INTERRUPTED;
        if (in.read_error) {
            cannot_read(enc, in.failure);
            return ST_READ;
        }
        facts.byte_count = 0;
    }
    return audio_present(enc, facts);
}

// The output file, opened when the core's start has passed its checks.
int open_output_file(Encoder& enc, void* user) {
    const OutputTarget& target = *static_cast<const OutputTarget*>(user);
    const EncoderSettings& s = enc.settings;
    if (!output_open(enc.output, target)) {
        enc.report.sayf(VANTREL_MSG_ERROR, "Could not create `%s'.\n", s.output_name);
        return ST_OPEN_OUTPUT;
    }
    enc.output.interrupt = s.interrupt_flag;
    if (enc.output.owner_lost || enc.output.group_lost) {
        const bool both = enc.output.owner_lost && enc.output.group_lost;
        const std::string ids =
            both ? "uid " + std::to_string(target.owner) + ", gid " + std::to_string(target.group)
            : enc.output.owner_lost ? "uid " + std::to_string(target.owner)
                                    : "gid " + std::to_string(target.group);
        enc.report.sayf(VANTREL_MSG_WARNING,
                        "The %s of `%s' (%s) cannot be kept: the new file gets yours.\n",
                        both                    ? "owner and group"
                        : enc.output.owner_lost ? "owner"
                                                : "group",
                        s.output_name, ids.c_str());
    }
    return ST_OK;
}

bool commit_output_file(Encoder& enc) {
    return output_commit(enc.output, false);
}

void discard_output_file(Encoder& enc) {
    output_discard(enc.output);
}

// The output's name, what it is, and the overwrite question, decided before
// anything of the input is read. ST_OK, or the refusal's status.
int decide_output(Encoder& enc, OutputTarget& target, OutputPlan& plan) {
    EncoderSettings& s = enc.settings;
    const PcmInput& in = enc.input;
    // The output name; "-" is standard output and takes no directory.
    if (!s.output_name[0]) {
        if (in.kind == InputKind::standard_input) return ST_OPEN_OUTPUT;
        if (s.input_name[0]) {
            if (!derive_output_name(s.input_name, s.output_name)) return ST_INTERNAL;
        } else {
            std::strcpy(s.output_name, "default.mp3");
        }
    }
    const bool to_stdout = !s.sink && std::strcmp(s.output_name, "-") == 0;
    if (s.output_dir[0] && !to_stdout && !apply_output_dir(s.output_dir, s.output_name))
        return ST_INTERNAL;

    // What the output is decides, before anything is written, whether it
    // would destroy the input and whether headers can be put in at the end.
    if (!s.sink) {
        target = output_target(s.output_name);
        if (in.file && output_is_input(target, fileno(in.file))) return ST_SAME_FILE;
        if (s.riff_type != 0 && !output_seekable(target)) return ST_RIFF_NOT_SEEKABLE;
    } else if (enc.push.enabled && s.riff_type != 0) {
        // A pushed stream is handed out as it is made: nothing can be
        // written over its start when it is complete.
        return ST_RIFF_NOT_SEEKABLE;
    }
    plan.seekable = s.sink ? s.sink_takes_header != 0 : output_seekable(target);
    if (!s.sink) {
        plan.open = open_output_file;
        plan.open_user = &target;
        plan.commit = commit_output_file;
        plan.discard = discard_output_file;
    }

    // The overwrite question, put to the caller's ask callback. A sink or
    // standard output replaces no file; with standard input as the audio the
    // answer cannot be read from the terminal's input, so the file is kept.
    if (s.verify_overwrite && !s.sink && !to_stdout && file_exists(s.output_name)) {
        const Reporter& r = enc.report;
        if (in.kind == InputKind::standard_input) {
            r.sayf(VANTREL_MSG_REPORT, "%s[%s]\n", r.text(MSG_OVERWRITE), s.output_name);
            return ST_INTERRUPTED;
        }
        if (!r.ask_overwrite(s.output_name)) return ST_INTERRUPTED;
    }
    return ST_OK;
}

// The input taken into use: the caller's, standard input or the file.
int open_input(Encoder& enc) {
    const EncoderSettings& s = enc.settings;
    PcmInput& in = enc.input;
    if (!use_caller_input(enc)) {
        if (s.input_is_stdin)
            pcm_input_use_stdin(in);
        else if (!pcm_input_open_file(in, s.input_name))
            return ST_OPEN_INPUT;
    }
    in.interrupt_flag = s.interrupt_flag;
    return ST_OK;
}

// The facts of the opened input. A rate the input itself declares that no
// recording uses is told of here, with the input's name; the core refuses
// it (and a rate the settings gave) without a word.
int read_facts(Encoder& enc, InputFacts& facts) {
    PcmInput& in = enc.input;
    const EncoderSettings& s = enc.settings;
    const bool caller = in.kind == InputKind::push || in.kind == InputKind::caller;
    const int st = caller ? caller_input_facts(enc, facts) : read_file_facts(enc, facts);
    if (st != ST_OK) {
        pcm_input_close(in);
        return st;
    }
    if (facts.rate_from_input && (s.input_rate < kMinInputRate || s.input_rate > kMaxInputRate)) {
        cannot_read(enc, "its sampling rate, " + std::to_string(s.input_rate) + " Hz, is outside " +
                             std::to_string(kMinInputRate) + ".." + std::to_string(kMaxInputRate) +
                             " Hz");
        pcm_input_close(in);
        return ST_BAD_RATE;
    }
    return ST_OK;
}

// What libsndfile mixed down, once the stream's channels are known.
void note_downmix(Encoder& enc) {
    if (enc.input.sound)
        enc.downmix_note = sndfile_downmix_note(*enc.input.sound, enc.params.channels == 1);
}

}  // namespace

bool derive_output_name(const char* input_name, char* output_name) {
    const std::string name =
        mp3_name_for(std::string_view(input_name, strnlen(input_name, kNameMax)));
    if (name.size() >= size_t(kNameMax)) return false;
    std::memcpy(output_name, name.c_str(), name.size() + 1);
    return true;
}

bool apply_output_dir(const char* dir, char* output_name) {
    // '/' never occurs inside a multibyte character of Shift_JIS or UTF-8,
    // so the last '/' byte always ends the directory part.
    size_t dir_len = strnlen(dir, kNameMax);
    const bool has_sep = dir_len > 0 && dir[dir_len - 1] == '/';
    const size_t full_dir = dir_len + (has_sep ? 0 : 1);
    const size_t name_len = strnlen(output_name, kNameMax);
    if (full_dir + name_len >= size_t(kNameMax)) return false;
    const char* slash = std::strrchr(output_name, '/');
    const char* file = slash ? slash + 1 : output_name;
    char result[kNameMax];
    std::memcpy(result, dir, dir_len);
    if (!has_sep) result[dir_len++] = '/';
    std::strcpy(result + dir_len, file);
    std::strcpy(output_name, result);
    return true;
}

int start_stream(Encoder& enc) {
    if (enc.started) return ST_BAD_PARAM;  // the running encoding stays as it is
    clear_stream_records(enc);
    // The input first: everything after it is derived from what it holds.
    if (const int st = open_input(enc); st != ST_OK) return st;
    OutputTarget target;
    OutputPlan plan;
    if (const int st = decide_output(enc, target, plan); st != ST_OK) {
        pcm_input_release(enc.input);
        return st;
    }
    InputFacts facts;
    if (const int st = read_facts(enc, facts); st != ST_OK) return st;
    const int st = start_encoder(enc, facts, plan);
    // The plan's open took the target during start only.
    enc.output_plan.open = nullptr;
    enc.output_plan.open_user = nullptr;
    if (st == ST_OK) note_downmix(enc);
    return st;
}

int open_input_only(Encoder& enc) {
    const EncoderSettings& s = enc.settings;
    if (enc.started) return ST_BAD_PARAM;
    // Standard input and pushed PCM cannot be read twice.
    if (enc.push.enabled || (s.input_is_stdin && !s.source.callback)) return ST_BAD_PARAM;
    clear_stream_records(enc);
    if (const int st = open_input(enc); st != ST_OK) return st;
    InputFacts facts;
    if (const int st = read_facts(enc, facts); st != ST_OK) return st;
    if (const int st = settle_stream(enc, facts); st != ST_OK) return st;
    note_downmix(enc);
    return ST_OK;
}

}  // namespace vantrel
