// What the program uses of the deep-link service beyond its page commands. The service puts its
// DeepLink into the managed state when it initialises; app.state<DeepLink>() panics when the
// service was not registered.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/error.h"

namespace quorvane::shell {

class DeepLink {
  public:
    explicit DeepLink(std::vector<std::string> schemes) : schemes_(std::move(schemes)) {}

    [[nodiscard]] const std::vector<std::string>& schemes() const { return schemes_; }
    // The link this start or the last hand-over came with (normalized), if any.
    [[nodiscard]] std::optional<std::string> current() const;
    void set_current(std::string url);
    // Listens to "deep-link://new-url"; the callback gets the delivered links.
    static Result<ListenerId> on_open_url(const AppHandle& app, std::function<void(std::vector<std::string>)> callback);

  private:
    std::vector<std::string> schemes_;
    mutable std::mutex mutex_;
    std::optional<std::string> current_;
};

}  // namespace quorvane::shell
