// SHA-256 (FIPS 180-2), enough to fingerprint encoder output in tests without
// pulling in a crypto library.
//
//   Sha256 h;
//   h.update(bytes.data(), bytes.size());   // any number of times
//   std::string hex = h.hex();              // 64 lowercase hex digits
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::test {

class Sha256 {
  public:
    Sha256();
    void update(const void* data, size_t size);
    // Pads and returns the digest; the object must not be updated afterwards.
    std::array<uint8_t, 32> digest();
    std::string hex();

  private:
    void block(const uint8_t* p);

    std::array<uint32_t, 8> state_;
    std::array<uint8_t, 64> buffer_{};
    size_t buffered_ = 0;
    uint64_t total_ = 0;  // bytes hashed so far
};

std::string sha256_hex(const void* data, size_t size);
std::string sha256_hex(const std::vector<uint8_t>& bytes);

}  // namespace vantrel::test
