/*
 * Computes a SHA-256 digest through one hash object per call, made from a provider that all calls
 * share. Failures go to panic, so the signature has no error result.
 */
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>

#include "support/panic.h"
#include "support/sha256.h"
#include "support/win32/bcrypt_error.h"

namespace quorvane::support {

namespace {

BCRYPT_ALG_HANDLE sha256_provider() {
    // Initialised once even when threads race to the first call; the handle then stays open for
    // the life of the process.
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE handle = nullptr;
        const NTSTATUS status = BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
        if (!BCRYPT_SUCCESS(status)) panic(win32::bcrypt_error("BCryptOpenAlgorithmProvider(SHA256)", status));
        return handle;
    }();
    return provider;
}

}  // namespace

Sha256Digest sha256(ByteView bytes) {
    Sha256Digest digest{};
    // BCryptHash takes a 32-bit length: long inputs go through a hash object in pieces.
    BCRYPT_HASH_HANDLE hash = nullptr;
    // With a null buffer and size 0 the system allocates the hash object's memory itself, and
    // BCryptDestroyHash frees it.
    NTSTATUS status = BCryptCreateHash(sha256_provider(), &hash, nullptr, 0, nullptr, 0, 0);
    if (!BCRYPT_SUCCESS(status)) panic(win32::bcrypt_error("BCryptCreateHash(SHA256)", status));
    constexpr std::size_t piece = std::size_t{1} << 30;
    // Empty input skips the loop, and finishing then gives the digest of zero bytes.
    for (std::size_t offset = 0; offset < bytes.size(); offset += piece) {
        const std::size_t length = std::min(piece, bytes.size() - offset);
        status = BCryptHashData(hash, const_cast<PUCHAR>(bytes.data() + offset), static_cast<ULONG>(length), 0);
        if (!BCRYPT_SUCCESS(status)) {
            BCryptDestroyHash(hash);
            panic(win32::bcrypt_error("BCryptHashData", status));
        }
    }
    status = BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
    // Destroyed before the status is checked, so success and failure both release it.
    BCryptDestroyHash(hash);
    if (!BCRYPT_SUCCESS(status)) panic(win32::bcrypt_error("BCryptFinishHash", status));
    return digest;
}

}  // namespace quorvane::support
