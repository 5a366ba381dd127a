// A strong digest of what a texture is made of, to tell new bytes from ones
// already seen without keeping them.
#pragma once

#include <cstddef>
#include <cstdint>

// 128 bits (XXH3-128).
struct Digest {
    std::uint64_t low = 0, high = 0;
    bool operator==(const Digest &o) const { return low == o.low && high == o.high; }
};

// The digest of the bytes a, then (if given) the bytes b.
Digest digest_of(const unsigned char *a, std::size_t a_size, const unsigned char *b = nullptr,
                 std::size_t b_size = 0);
