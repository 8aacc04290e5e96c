// The libraries only some inputs need, opened at their first use instead of
// being loaded at every start: libsndfile (with libvorbis and libogg, and the
// codec libraries it brings: FLAC, Opus, mpg123, ...) for inputs the native
// reader does not take, libsoxr for rate conversion, libebur128 for
// ReplayGain. A WAVE input coded at its own rate loads none of them, which
// halves the start-up of a short encode. Each table holds the functions its
// stage calls; a build with VANTREL_LOAD_AT_USE off (e.g. for a static
// program) links the libraries and fills the same tables with them.
#pragma once

#include <ebur128.h>
#include <ogg/ogg.h>
#include <sndfile.h>
#include <soxr.h>
#include <vorbis/codec.h>

#include <string>

namespace vantrel {

// clang-format off
#define VANTREL_SOUND_FUNCTIONS(X) \
    X(sf_open) \
    X(sf_open_virtual) \
    X(sf_close) \
    X(sf_command) \
    X(sf_error) \
    X(sf_strerror) \
    X(sf_get_string) \
    X(sf_readf_float) \
    X(sf_seek) \
    X(ogg_sync_init) \
    X(ogg_sync_buffer) \
    X(ogg_sync_wrote) \
    X(ogg_sync_pageout) \
    X(ogg_sync_clear) \
    X(ogg_page_serialno) \
    X(ogg_stream_init) \
    X(ogg_stream_pagein) \
    X(ogg_stream_packetout) \
    X(ogg_stream_clear) \
    X(vorbis_info_init) \
    X(vorbis_info_clear) \
    X(vorbis_comment_init) \
    X(vorbis_comment_clear) \
    X(vorbis_synthesis_headerin)

#define VANTREL_SOXR_FUNCTIONS(X) \
    X(soxr_create) \
    X(soxr_delete) \
    X(soxr_process) \
    X(soxr_io_spec) \
    X(soxr_quality_spec) \
    X(soxr_runtime_spec)

#define VANTREL_EBUR128_FUNCTIONS(X) \
    X(ebur128_init) \
    X(ebur128_destroy) \
    X(ebur128_add_frames_short) \
    X(ebur128_sample_peak) \
    X(ebur128_loudness_global_multiple)

// clang-format on

#define VANTREL_LIBRARY_SLOT(name) decltype(&::name) name = nullptr;

// libsndfile with the Ogg and Vorbis functions of the header check.
struct SoundLibrary {
    VANTREL_SOUND_FUNCTIONS(VANTREL_LIBRARY_SLOT)
};

struct SoxrLibrary {
    VANTREL_SOXR_FUNCTIONS(VANTREL_LIBRARY_SLOT)
};

struct Ebur128Library {
    VANTREL_EBUR128_FUNCTIONS(VANTREL_LIBRARY_SLOT)
};

#undef VANTREL_LIBRARY_SLOT

// The library's functions, opened once per process on the first call (from
// any thread); nullptr when it cannot be opened, and then *why (when given)
// says which library and why, e.g. "libsoxr.so.0 cannot be loaded: ...".
const SoundLibrary* sound_library(std::string* why = nullptr);
const SoxrLibrary* soxr_library(std::string* why = nullptr);
const Ebur128Library* ebur128_library(std::string* why = nullptr);

}  // namespace vantrel
