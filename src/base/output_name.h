// The output name an input name implies: an extension of up to three
// characters after the last '.' is replaced by ".mp3", anything else gets
// ".mp3" appended (song.wav -> song.mp3, song.flac -> song.flac.mp3).
#pragma once

#include <string>
#include <string_view>

namespace vantrel {

std::string mp3_name_for(std::string_view input_name);

}  // namespace vantrel
