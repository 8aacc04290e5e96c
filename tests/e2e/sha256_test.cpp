// The digest that the golden-output table relies on.
#include "support/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrel::test {
namespace {

struct Vector {
    const char* name;
    std::string message;
    const char* digest;
};

void PrintTo(const Vector& v, std::ostream* os) {
    *os << v.name;
}

class Sha256Vectors : public ::testing::TestWithParam<Vector> {};

TEST_P(Sha256Vectors, OneShotDigestMatches) {
    const Vector& v = GetParam();
    EXPECT_EQ(sha256_hex(v.message.data(), v.message.size()), v.digest);
}

// Every split of the message into two updates gives the same digest, so the
// block buffer carries partial input correctly across calls.
TEST_P(Sha256Vectors, SplitUpdatesMatch) {
    const Vector& v = GetParam();
    std::vector<size_t> cuts;
    if (v.message.size() <= 200) {
        for (size_t cut = 0; cut <= v.message.size(); ++cut) cuts.push_back(cut);
    } else {
        cuts = {1, 63, 64, 65, v.message.size() / 2 + 3, v.message.size() - 1};
    }
    for (size_t cut : cuts) {
        Sha256 h;
        h.update(v.message.data(), cut);
        h.update(v.message.data() + cut, v.message.size() - cut);
        EXPECT_EQ(h.hex(), v.digest) << "split at " << cut;
    }
}

// The first four are the examples of FIPS 180-2 (the 56-byte one needs a
// second padding block); the runs of 'a' around the 56- and 64-byte limits of
// the padding were checked with coreutils sha256sum.
INSTANTIATE_TEST_SUITE_P(
    Fips180, Sha256Vectors,
    ::testing::Values(
        Vector{"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        Vector{"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        Vector{"two_blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
               "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        Vector{"million_a", std::string(1000000, 'a'),
               "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        Vector{"a55", std::string(55, 'a'),
               "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        Vector{"a56", std::string(56, 'a'),
               "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        Vector{"a63", std::string(63, 'a'),
               "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        Vector{"a64", std::string(64, 'a'),
               "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        Vector{"a65", std::string(65, 'a'),
               "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
        Vector{"a119", std::string(119, 'a'),
               "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
        Vector{"a120", std::string(120, 'a'),
               "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Sha256, ChunkedMillionMatchesTheStandardExample) {
    // Chunks of an odd size never line up with the 64-byte blocks.
    const std::string chunk(997, 'a');
    Sha256 h;
    size_t left = 1000000;
    for (; left >= chunk.size(); left -= chunk.size()) h.update(chunk.data(), chunk.size());
    h.update(chunk.data(), left);
    EXPECT_EQ(h.hex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
}  // namespace vantrel::test
