// The output name an input name implies. The extension of an audio file the
// encoder reads (".flac", ".aiff", ".opus", ... in any letter case) is
// replaced by ".mp3"; otherwise an extension of up to three characters after
// the last '.' is replaced and anything else gets ".mp3" appended
// (song.wav -> song.mp3, song.flac -> song.mp3, notes.text -> notes.text.mp3).
#pragma once

#include <string>
#include <string_view>

namespace vantrel {

std::string mp3_name_for(std::string_view input_name);

}  // namespace vantrel
