// The slots of the message catalogue, one name per text. Every language table
// holds the same slots in this order.
#pragma once

namespace vantrel {

enum MessageSlot : int {
    MSG_PROGRAM_NAME = 0,
    MSG_COPYRIGHT = 1,
    MSG_CREDITS = 2,
    MSG_BENCHMARK_BANNER = 3,
    MSG_BAD_MODE_OPTION = 4,
    MSG_BAD_BITRATE_OPTION = 5,
    MSG_BAD_INPUT_RATE_OPTION = 6,
    MSG_BAD_EMPHASIS_OPTION = 7,
    MSG_RATE_ZERO = 8,
    MSG_BAD_OUTPUT_RATE_OPTION = 9,
    MSG_BAD_OFF_OPTION = 10,
    MSG_BAD_LOWPASS_OPTION = 11,
    MSG_BAD_OUTPUT_DIR_OPTION = 12,
    MSG_BAD_CPU_OPTION = 13,
    MSG_BAD_PRIORITY_OPTION = 14,
    MSG_BAD_READTHREAD_OPTION = 15,
    MSG_NOT_FOUND = 16,
    MSG_BAD_RIFF_OPTION = 17,
    MSG_BAD_VBR_OPTION = 18,
    MSG_BAD_OFFSET_OPTION = 19,
    MSG_BAD_OPTION = 20,
    MSG_BAD_VBR_RANGE_OPTION = 21,
    MSG_BAD_THRESHOLD_OPTION = 22,
    // Channel modes in the order of their codes, then "undefined".
    MSG_MODE_MONO = 23,
    MSG_MODE_UNDEFINED = 28,
    MSG_INPUT_RATE = 29,
    MSG_OUTPUT_RATE = 30,
    MSG_BITRATE = 31,
    MSG_INPUT_FILE = 32,
    MSG_OUTPUT_FILE = 33,
    MSG_END_OF_ENCODING = 34,
    // The usage: the general lines, the raw-input lines, then (after four
    // lines of options the program does not have) the remaining options.
    MSG_USAGE_FIRST = 35,
    MSG_USAGE_RAW_LAST = 53,
    MSG_USAGE_MORE_FIRST = 58,
    MSG_USAGE_MORE_LAST = 65,
    MSG_PUSH_RETURN = 66,
    MSG_USAGE_LANGUAGE = 67,
    MSG_STATUS_OK = 68,
    MSG_STATUS_END = 69,
    // The texts of ST_INTERNAL .. ST_SEEK, in the order of their codes.
    MSG_STATUS_INTERNAL = 70,
    MSG_STATUS_NO_FPU = 72,
    MSG_STATUS_INTERRUPTED = 79,
    MSG_STATUS_WRITE = 80,
    MSG_SSE_CHECK = 81,
    MSG_SSE_YES = 82,
    MSG_SSE_NO = 83,
    MSG_CPU_COUNT = 84,
    MSG_OVERWRITE = 85,
    MSG_DELETE = 86,
    // Usage lines of the options the lines above do not name, printed after
    // them.
    MSG_USAGE_EXTRA_FIRST = 87,
    MSG_USAGE_EXTRA_LAST = 105,
    MSG_SLOT_COUNT = 106,
};

}  // namespace vantrel
