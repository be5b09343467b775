// BCrypt has no Ed25519: libgcrypt (Debian's mingw-w64 build) checks the signatures.
#include <climits>

#include "support/ed25519.h"
#include "support/win32/gcrypt_init.h"

namespace quorvane::support {

namespace {

// Owns one libgcrypt expression. Releasing null does nothing, so an early return is fine with some
// of them not yet built.
struct Sexp {
    gcry_sexp_t value = nullptr;
    ~Sexp() { gcry_sexp_release(value); }
};

}  // namespace

bool ed25519_verify(ByteView public_key, ByteView message, ByteView signature) {
    // The message limit comes from "%b" below, which takes its length as an int. A wrong size
    // gives false, just as a signature that does not match does.
    if (public_key.size() != ed25519_public_key_size || signature.size() != ed25519_signature_size ||
        message.size() > static_cast<std::size_t>(INT_MAX)) {
        return false;
    }
    win32::ensure_gcrypt();
    Sexp key;
    Sexp data;
    Sexp sig;
    // Each "%b" consumes a length and a pointer. The signature is split in half: bytes 0 to 31 are
    // r, bytes 32 to 63 are s.
    if (gcry_sexp_build(&key.value, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                        static_cast<int>(public_key.size()), public_key.data()) != 0 ||
        gcry_sexp_build(&data.value, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                        static_cast<int>(message.size()), message.data()) != 0 ||
        gcry_sexp_build(&sig.value, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, signature.data(), 32,
                        signature.data() + 32) != 0) {
        return false;
    }
    return gcry_pk_verify(sig.value, data.value, key.value) == 0;
}

}  // namespace quorvane::support
