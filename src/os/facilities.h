#pragma once

#include <memory>

namespace quorvane::os {

class CredentialStore;

// The operating-system facilities the program runs on: one object per process, chosen by the
// executable (simulated desktop for the headless program, the real one for the desktop program).
// Members are added as facilities are needed; each is an interface of its own header in src/os/.
struct Facilities {
    std::shared_ptr<CredentialStore> credential_store;
};

}  // namespace quorvane::os
