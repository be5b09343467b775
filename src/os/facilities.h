#pragma once

#include <memory>

namespace quorvane::os {

class Automation;
class CredentialStore;
class DisplayAffinity;
class DisplayConfig;
class InputHook;
class ScreenCapture;
class WindowList;

// The operating-system facilities the program runs on: one object per process, chosen by the
// executable (simulated desktop for the headless program, the real one for the desktop program).
// Each is an interface of its own header in src/os/.
struct Facilities {
    std::shared_ptr<CredentialStore> credential_store;
    std::shared_ptr<ScreenCapture> screen_capture;
    std::shared_ptr<DisplayConfig> display_config;
    std::shared_ptr<DisplayAffinity> display_affinity;
    std::shared_ptr<InputHook> input_hook;
    std::shared_ptr<WindowList> window_list;
    std::shared_ptr<Automation> automation;
};

}  // namespace quorvane::os
