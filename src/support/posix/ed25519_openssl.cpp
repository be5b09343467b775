#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

#include "support/ed25519.h"

namespace quorvane::support {

bool ed25519_verify(ByteView public_key, ByteView message, ByteView signature) {
    if (public_key.size() != ed25519_public_key_size || signature.size() != ed25519_signature_size) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()), EVP_PKEY_free);
    if (!key) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    // Ed25519 signs the whole message in one pass: no digest is set, and the call is one-shot.
    const bool valid =
        EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
    // A refused signature leaves entries in the thread's error queue; later reports must not show them.
    if (!valid) ERR_clear_error();
    return valid;
}

}  // namespace quorvane::support
