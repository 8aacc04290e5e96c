/*
 * Searches at most the last four characters backwards for a dot and gives up at a slash or
 * backslash, so a.b/c becomes a.b/c.mp3, the directory's dot untouched.
 */
#include "base/output_name.h"

#include <algorithm>

namespace vantrel {

std::string mp3_name_for(std::string_view input_name) {
    size_t len = input_name.size();
    const size_t look = std::min<size_t>(len, 4);
    for (size_t i = 0; i < look; ++i) {
        const char c = input_name[len - 1 - i];
        if (c == '\\' || c == '/') break;
        if (c == '.') {
            len = len - 1 - i;
            break;
        }
    }
    std::string name(input_name.substr(0, len));
    name += ".mp3";
    return name;
}

}  // namespace vantrel
