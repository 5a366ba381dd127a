// The digest: Debian's xxHash, XXH3 at 128 bits.
#include "digest.h"

#define XXH_STATIC_LINKING_ONLY  // the state can then live on the stack
#include <xxhash.h>
#if HAVE_XXH3_DISPATCH
// On x86 the library also carries XXH3 built for wider vector units (AVX2,
// AVX-512): these names pick, at run time, the fastest one the processor has.
// The digest is the same whichever runs.
#include <xxh_x86dispatch.h>
#endif

Digest digest_of(const unsigned char *a, std::size_t a_size, const unsigned char *b, std::size_t b_size)
{
    XXH3_state_t state;
    XXH3_INITSTATE(&state);
    XXH3_128bits_reset(&state);
    XXH3_128bits_update(&state, a, a_size);
    if (b)
        XXH3_128bits_update(&state, b, b_size);
    const XXH128_hash_t h = XXH3_128bits_digest(&state);
    Digest d;
    d.low = h.low64;
    d.high = h.high64;
    return d;
}
