// The layers of src/ depend downwards only: an include names its own folder,
// a folder below it, or the public header. CMake sees which libraries a layer
// links, not which headers it reads, so the headers are checked here.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What each folder of src/ may include besides itself. filterbank, psy and
// bitstream are peers; quantize counts bits with bitstream's tables.
const std::map<std::string, std::set<std::string>>& may_include() {
    // Built once, on the first call. The sets are not followed transitively: a folder has to list
    // each folder it may read, however far down. A folder's right to include itself is not in the
    // table; layer_violations grants it separately.
    static const std::map<std::string, std::set<std::string>> rules = [] {
        const std::set<std::string> below_stages = {"base", "model", "cpu", "input"};
        // Each set starts as a copy of a lower one and adds to it, so a folder added to
        // below_stages reaches every layer from the stages upwards.
        std::set<std::string> below_quantize = below_stages;
        below_quantize.insert("bitstream");
        std::set<std::string> below_control = below_stages;
        below_control.insert({"filterbank", "psy", "bitstream", "quantize"});
        std::set<std::string> below_files = below_control;
        below_files.insert("control");
        std::set<std::string> below_frontend = below_files;
        below_frontend.insert("files");
        // The keys also define which folders count as layers. A new folder under src/ needs an
        // entry here, or each of its source files is reported as not inside a layer folder.
        return std::map<std::string, std::set<std::string>>{
            {"base", {}},
            {"model", {"base"}},
            {"cpu", {"base", "model"}},
            {"input", {"base", "model", "cpu"}},
            {"filterbank", below_stages},
            {"psy", below_stages},
            {"bitstream", below_stages},
            {"quantize", below_quantize},
            {"control", below_control},
            {"files", below_files},
            {"frontend", below_frontend},
        };
    }();
    return rules;
}

bool is_source(const fs::path& p) {
    // The match is on the exact extension, dot and case included; files of any other kind are
    // never scanned.
    static const std::set<std::string> kinds = {".h", ".hpp", ".cpp", ".cc", ".inc"};
    return kinds.count(p.extension().string()) != 0;
}

bool inside(const fs::path& p, const fs::path& dir) {
    // Compares whole path components, not characters, so src2/a.h is not inside src. Reaching the
    // end of dir means all its components matched; dir itself therefore counts as inside.
    auto [d, q] = std::mismatch(dir.begin(), dir.end(), p.begin(), p.end());
    return d == dir.end();
}

// The folder of src/ an include lands in, resolved as the compiler would
// (the including file's folder first for the quoted form, then src/ and
// include/); "" for the public header, nullopt for anything outside the tree.
std::optional<std::string> target_folder(const fs::path& root, const fs::path& file,
                                         const std::string& name, bool quoted) {
    const fs::path src = root / "src", pub = root / "include";
    std::vector<fs::path> candidates;
    if (quoted) candidates.push_back(file.parent_path() / name);
    candidates.push_back(src / name);
    candidates.push_back(pub / name);
    // The first candidate that exists decides, so the order above matters: a quoted "local.h" in
    // src/input/own.cpp finds src/input/local.h before src/ is tried.
    for (const fs::path& c : candidates) {
        if (!fs::is_regular_file(c)) continue;
        // Collapses ".." before the folder is read off: src/cpu/../input/i.h becomes src/input/i.h
        // and counts as input. Without this it would pass as cpu including itself.
        const fs::path n = c.lexically_normal();
        if (inside(n, pub)) return std::string();
        if (inside(n, src)) {
            const fs::path rel = n.lexically_relative(src);
            // A header directly in src/ has no folder, so its file name is returned. That is not a
            // key of may_include(), and the caller reports it as outside the layer folders.
            if (std::distance(rel.begin(), rel.end()) < 2) return rel.string();
            return rel.begin()->string();
        }
        return std::nullopt;
    }
    // A missing header under a layer's name still counts as that layer.
    const fs::path first = *fs::path(name).begin();
    // Only the first component is looked at: control/gone.h yields control, while vector matches
    // no layer and ends as nullopt, like other system headers.
    if (may_include().count(first.string()) != 0) return first.string();
    return std::nullopt;
}

// One line per offence, "src/<file>:<line>: <what>".
std::vector<std::string> layer_violations(const fs::path& root) {
    // Group 1 is the opening delimiter, which tells the quoted form from the angled one, and group
    // 2 the name. The anchor lets only blanks stand before the #, so an include behind // does not
    // match.
    static const std::regex include_line(R"(^\s*#\s*include\s*([<"])([^">]+)[">])");
    const fs::path src = (root / "src").lexically_normal();
    std::vector<std::string> out;
    std::vector<fs::path> files;
    // This form of the iterator throws if src does not exist.
    for (const auto& entry : fs::recursive_directory_iterator(src))
        if (entry.is_regular_file() && is_source(entry.path()))
            files.push_back(entry.path().lexically_normal());
    // Directory iteration has no specified order; sorting keeps the report the same from run to
    // run.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        const fs::path rel = file.lexically_relative(src);
        const std::string shown = "src/" + rel.generic_string();
        const std::string layer =
            std::distance(rel.begin(), rel.end()) < 2 ? std::string() : rel.begin()->string();
        const auto rule = may_include().find(layer);
        if (rule == may_include().end()) {
            out.push_back(shown + ":1: not inside a layer folder");
            continue;
        }
        std::ifstream in(file);
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::smatch m;
            if (!std::regex_search(line, m, include_line)) continue;
            const std::string name = m[2];
            const auto to = target_folder(root, file, name, m[1] == "\"");
            // Passes what lies outside the tree, the public header, the layer's own folder and the
            // folders its rule allows. The test for nullopt must come first, since the others
            // dereference the result.
            if (!to || to->empty() || *to == layer || rule->second.count(*to) != 0) continue;
            const bool known = may_include().count(*to) != 0;
            out.push_back(shown + ":" + std::to_string(number) + ": " + layer + " includes " +
                          (known ? *to : "a file outside the layer folders") + " (" + name + ")");
        }
    }
    return out;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

TEST(Layering, EveryIncludeInSrcPointsDownOrToThePublicHeader) {
    const fs::path root = VANTREL_SOURCE_DIR;
    // Guards against a wrong root, where a scan that found no sources would pass without having
    // checked anything.
    ASSERT_TRUE(fs::is_directory(root / "src" / "base")) << root;
    const std::vector<std::string> v = layer_violations(root);
    EXPECT_TRUE(v.empty()) << v.size() << " include(s) against the layer order:\n" << joined(v);
}

// A small tree with one planted offence of every kind, and includes that
// must pass next to them.
class LayeringScan : public testing::Test {
  protected:
    void SetUp() override {
        // The test's name is part of the path, so tests of this fixture do not share a tree.
        root_ = fs::path(testing::TempDir()) /
                ("layering_" +
                 std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Files left by a run that never reached TearDown would be scanned too and could add
        // offences.
        fs::remove_all(root_);
        // One header per layer, so that the planted includes resolve to real files; local.h is
        // there for the lookup by bare name.
        for (const char* header : {"base/b.h", "model/m.h", "cpu/c.h", "input/i.h", "input/local.h",
                                   "filterbank/f.h", "psy/p.h", "bitstream/s.h", "quantize/q.h",
                                   "control/k.h", "files/l.h", "frontend/o.h"})
            write("src/" + std::string(header), "#pragma once\n");
        write("include/vantrel/encoder.h", "#pragma once\n");
    }
    void TearDown() override { fs::remove_all(root_); }

    void write(const std::string& rel, const std::string& text) {
        const fs::path p = root_ / rel;
        fs::create_directories(p.parent_path());
        // Replaces an existing file. The temporary stream closes at the end of the statement, so
        // the text is on disk before a scan reads it.
        std::ofstream(p) << text;
    }

    fs::path root_;
};

TEST_F(LayeringScan, NamesFileAndLineOfEveryBackEdge) {
    struct Case {
        const char* file;
        const char* text;
        const char* offence;  // nullptr: the file is clean
    };
    const Case cases[] = {
        {"src/base/up.cpp", "#include <cstdio>\n#include \"model/m.h\"\n",
         "src/base/up.cpp:2: base includes model (model/m.h)"},
        {"src/model/angle.h", "#pragma once\n#  include <cpu/c.h>\n",
         "src/model/angle.h:2: model includes cpu (cpu/c.h)"},
        {"src/cpu/relative.cpp", "#include \"../input/i.h\"\n",
         "src/cpu/relative.cpp:1: cpu includes input (../input/i.h)"},
        {"src/psy/peer.cpp", "#include \"psy/p.h\"\n#include \"filterbank/f.h\"\n",
         "src/psy/peer.cpp:2: psy includes filterbank (filterbank/f.h)"},
        {"src/bitstream/peer.cpp", "#include \"input/i.h\"\n\n#include \"psy/p.h\"\n",
         "src/bitstream/peer.cpp:3: bitstream includes psy (psy/p.h)"},
        {"src/quantize/psy.cpp", "#include \"bitstream/s.h\"\n#include \"psy/p.h\"\n",
         "src/quantize/psy.cpp:2: quantize includes psy (psy/p.h)"},
        {"src/control/up.cpp", "#include \"quantize/q.h\"\n#include \"frontend/o.h\"\n",
         "src/control/up.cpp:2: control includes frontend (frontend/o.h)"},
        {"src/control/files.cpp", "#include \"files/l.h\"\n",
         "src/control/files.cpp:1: control includes files (files/l.h)"},
        {"src/files/up.cpp", "#include \"control/k.h\"\n#include \"frontend/o.h\"\n",
         "src/files/up.cpp:2: files includes frontend (frontend/o.h)"},
        {"src/input/missing.cpp", "#include \"control/gone.h\"\n",
         "src/input/missing.cpp:1: input includes control (control/gone.h)"},
        {"src/stray.cpp", "int x;\n", "src/stray.cpp:1: not inside a layer folder"},
        {"src/newlayer/n.cpp", "#include \"base/b.h\"\n",
         "src/newlayer/n.cpp:1: not inside a layer folder"},
        // Clean: own folder by bare name, public header, everything from the
        // program, a commented-out include, system headers.
        {"src/input/own.cpp", "#include \"local.h\"\n#include \"vantrel/encoder.h\"\n", nullptr},
        {"src/frontend/all.cpp",
         "#include \"files/l.h\"\n#include \"control/k.h\"\n#include \"psy/p.h\"\n#include "
         "\"base/b.h\"\n",
         nullptr},
        {"src/filterbank/quiet.cpp", "// #include \"frontend/o.h\"\n#include <vector>\n", nullptr},
    };
    std::set<std::string> expected;
    for (const Case& c : cases) {
        write(c.file, c.text);
        if (c.offence) expected.insert(c.offence);
    }
    const std::vector<std::string> found = layer_violations(root_);
    EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), expected) << joined(found);
    // The sets above hide repeats; comparing the sizes catches an offence reported twice.
    EXPECT_EQ(found.size(), expected.size()) << joined(found);
}

}  // namespace
