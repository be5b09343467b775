// What the program uses of the URL opener service beyond its page commands. The service puts its
// Opener into the managed state when it initialises.
#pragma once

#include <string_view>

#include "shell/app.h"
#include "shell/error.h"
#include "shell/service.h"

namespace quorvane::shell {

class Opener {
  public:
    explicit Opener(ServiceContext context) : context_(std::move(context)) {}

    // Opens `url` with the system's default application when the URL opener's scope allows it
    // (http, https, mailto, tel); refused otherwise, and unavailable without the opener service.
    static Result<void> open_url(const AppHandle& app, std::string_view url);

  private:
    ServiceContext context_;
};

}  // namespace quorvane::shell
