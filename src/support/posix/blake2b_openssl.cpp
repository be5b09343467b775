/*
 * Hashes bytes with one OpenSSL call and panics if that fails, so callers have no error to handle.
 */
#include <openssl/evp.h>

#include "support/blake2b.h"
#include "support/panic.h"
#include "support/posix/openssl_error.h"

namespace quorvane::support {

Blake2b512Digest blake2b512(ByteView bytes) {
    Blake2b512Digest digest{};
    unsigned int length = 0;
    // A length other than the digest's size counts as failure too.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_blake2b512(), nullptr) != 1 ||
        length != digest.size()) {
        panic(posix::openssl_error("EVP_Digest(blake2b512)"));
    }
    return digest;
}

}  // namespace quorvane::support
