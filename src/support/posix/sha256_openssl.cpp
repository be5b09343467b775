/*
 * Hashes a byte view in one OpenSSL call; a failed call or a length other than 32 panics, so
 * callers never see a partial digest.
 */
#include <openssl/evp.h>

#include "support/panic.h"
#include "support/posix/openssl_error.h"
#include "support/sha256.h"

namespace quorvane::support {

Sha256Digest sha256(ByteView bytes) {
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size()) {
        panic(posix::openssl_error("EVP_Digest(sha256)"));
    }
    return digest;
}

}  // namespace quorvane::support
