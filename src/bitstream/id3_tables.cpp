// The ID3v1 genre list: the 80 genres of the original list, then the
// extensions that Winamp added (80-191).
#include <array>
#include <string_view>

#include "bitstream/id3.h"

namespace vantrel {

namespace {

// A genre's position is its number: "Blues" is 0, "Hard Rock" 79, "Folk" 80 and "Psybient" 191.
// Inserting, removing or sorting entries would therefore renumber the ones behind them. The array
// length is fixed at 192, and a list that is too short would still compile, leaving empty names at
// the end that an empty search name would match.
constexpr std::array<std::string_view, 192> kGenres = {
    "Blues",
    "Classic Rock",
    "Country",
    "Dance",
    "Disco",
    "Funk",
    "Grunge",
    "Hip-Hop",
    "Jazz",
    "Metal",
    "New Age",
    "Oldies",
    "Other",
    "Pop",
    "R&B",
    "Rap",
    "Reggae",
    "Rock",
    "Techno",
    "Industrial",
    "Alternative",
    "Ska",
    "Death Metal",
    "Pranks",
    "Soundtrack",
    "Euro-Techno",
    "Ambient",
    "Trip-Hop",
    "Vocal",
    "Jazz+Funk",
    "Fusion",
    "Trance",
    "Classical",
    "Instrumental",
    "Acid",
    "House",
    "Game",
    "Sound Clip",
    "Gospel",
    "Noise",
    "AlternRock",
    "Bass",
    "Soul",
    "Punk",
    "Space",
    "Meditative",
    "Instrumental Pop",
    "Instrumental Rock",
    "Ethnic",
    "Gothic",
    "Darkwave",
    "Techno-Industrial",
    "Electronic",
    "Pop-Folk",
    "Eurodance",
    "Dream",
    "Southern Rock",
    "Comedy",
    "Cult",
    "Gangsta",
    "Top 40",
    "Christian Rap",
    "Pop/Funk",
    "Jungle",
    "Native American",
    "Cabaret",
    "New Wave",
    "Psychedelic",
    "Rave",
    "Showtunes",
    "Trailer",
    "Lo-Fi",
    "Tribal",
    "Acid Punk",
    "Acid Jazz",
    "Polka",
    "Retro",
    "Musical",
    "Rock & Roll",
    "Hard Rock",
    // 80: Winamp's extensions
    "Folk",
    "Folk-Rock",
    "National Folk",
    "Swing",
    "Fast Fusion",
    "Bebop",
    "Latin",
    "Revival",
    "Celtic",
    "Bluegrass",
    "Avantgarde",
    "Gothic Rock",
    "Progressive Rock",
    "Psychedelic Rock",
    "Symphonic Rock",
    "Slow Rock",
    "Big Band",
    "Chorus",
    "Easy Listening",
    "Acoustic",
    "Humour",
    "Speech",
    "Chanson",
    "Opera",
    "Chamber Music",
    "Sonata",
    "Symphony",
    "Booty Bass",
    "Primus",
    "Porn Groove",
    "Satire",
    "Slow Jam",
    "Club",
    "Tango",
    "Samba",
    "Folklore",
    "Ballad",
    "Power Ballad",
    "Rhythmic Soul",
    "Freestyle",
    "Duet",
    "Punk Rock",
    "Drum Solo",
    "A Cappella",
    "Euro-House",
    "Dance Hall",
    "Goa",
    "Drum & Bass",
    "Club-House",
    "Hardcore Techno",
    "Terror",
    "Indie",
    "BritPop",
    "Afro-Punk",
    "Polsk Punk",
    "Beat",
    "Christian Gangsta Rap",
    "Heavy Metal",
    "Black Metal",
    "Crossover",
    "Contemporary Christian",
    "Christian Rock",
    "Merengue",
    "Salsa",
    "Thrash Metal",
    "Anime",
    "JPop",
    "Synthpop",
    // 148: added in Winamp 5.6
    "Abstract",
    "Art Rock",
    "Baroque",
    "Bhangra",
    "Big Beat",
    "Breakbeat",
    "Chillout",
    "Downtempo",
    "Dub",
    "EBM",
    "Eclectic",
    "Electro",
    "Electroclash",
    "Emo",
    "Experimental",
    "Garage",
    "Global",
    "IDM",
    "Illbient",
    "Industro-Goth",
    "Jam Band",
    "Krautrock",
    "Leftfield",
    "Lounge",
    "Math Rock",
    "New Romantic",
    "Nu-Breakz",
    "Post-Punk",
    "Post-Rock",
    "Psytrance",
    "Shoegaze",
    "Space Rock",
    "Trop Rock",
    "World Music",
    "Neoclassical",
    "Audiobook",
    "Audio Theatre",
    "Neue Deutsche Welle",
    "Podcast",
    "Indie Rock",
    "G-Funk",
    "Dubstep",
    "Garage Rock",
    "Psybient",
};

// Other spellings in common use for the same numbers.
struct Alias {
    std::string_view name;
    // Index into kGenres, not a position in this table.
    int number;
};
// Searched only after kGenres has no match, so an alias that equals a listed name would have no
// effect.
constexpr std::array<Alias, 5> kAliases = {{
    {"Alternative Rock", 40},
    {"Psychadelic", 67},
    {"Bebob", 85},
    {"A Capella", 123},
    {"Hardcore", 129},
}};

// Folds only the letters A to Z and does not depend on the locale; other bytes, such as those of
// UTF-8 letters, must match exactly.
bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

// Takes a decimal number or a genre name and returns the genre number, or 255 when neither fits.
// Digits are tried first, then the list, then the aliases.
int id3v1_genre_number(std::string_view name) {
    // The empty test matters because an empty name holds no non-digit either and would come out as
    // 0, "Blues". Three digits at most keep n at 999 or below, so the sum cannot overflow; a
    // longer run such as "0017" is looked up as a name and gives 255.
    if (!name.empty() && name.size() <= 3 &&
        name.find_first_not_of("0123456789") == std::string_view::npos) {
        int n = 0;
        // "017" runs through 0, 1 and 17, which is "Rock"; leading zeros do no harm.
        for (char c : name) n = n * 10 + (c - '0');
        // 191 is the last number accepted; 192 to 999 give 255.
        return n < int(kGenres.size()) ? n : 255;
    }
    for (size_t k = 0; k < kGenres.size(); ++k) {
        if (same_ignoring_case(name, kGenres[k])) return int(k);
    }
    for (const Alias& a : kAliases) {
        if (same_ignoring_case(name, a.name)) return a.number;
    }
    return 255;
}

}  // namespace vantrel
