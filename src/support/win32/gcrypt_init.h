#pragma once

#include <gcrypt.h>

#include "support/panic.h"

namespace quorvane::support::win32 {

// Initializes libgcrypt once per process (no secure memory: only public data passes through it).
inline void ensure_gcrypt() {
    static const bool ready = [] {
        if (!gcry_check_version(GCRYPT_VERSION)) panic("libgcrypt is older than {}", GCRYPT_VERSION);
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return true;
    }();
    (void)ready;
}

}  // namespace quorvane::support::win32
