// BCrypt has no BLAKE2b: libgcrypt (Debian's mingw-w64 build) computes it.
#include "support/blake2b.h"
#include "support/win32/gcrypt_init.h"

namespace quorvane::support {

Blake2b512Digest blake2b512(ByteView bytes) {
    win32::ensure_gcrypt();
    Blake2b512Digest digest{};
    gcry_md_hash_buffer(GCRY_MD_BLAKE2B_512, digest.data(), bytes.data(), bytes.size());
    return digest;
}

}  // namespace quorvane::support
