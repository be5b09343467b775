// Linux: the package is the new program file. It is written beside the installed one and renamed
// over it, so the program path names the previous file until the new one is complete and in
// place, and at no moment names a partial file or nothing.
#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "shell/update_install.h"
#include "support/durable_file.h"

namespace quorvane::shell {

namespace {

#if defined(__x86_64__)
constexpr std::string_view machine = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view machine = "aarch64";
#elif defined(__i386__)
constexpr std::string_view machine = "i686";
#elif defined(__arm__)
constexpr std::string_view machine = "armv7";
#else
#error "no update platform name for this machine"
#endif

std::unexpected<Error> os_failure(std::string_view call, const std::filesystem::path& path, int error) {
    return fail(ErrorKind::os,
                fmt::format("cannot install the update: {}({}) failed: {}", call, path.string(), std::strerror(error)));
}

class FileReplacingInstaller final : public UpdateInstaller {
  public:
    explicit FileReplacingInstaller(std::filesystem::path program) : program_(std::move(program)) {}

    std::string platform() const override { return fmt::format("linux-{}", machine); }

    Result<void> install(support::ByteView package) override {
        struct stat installed {};
        if (::stat(program_.c_str(), &installed) != 0) return os_failure("stat", program_, errno);
        if (!S_ISREG(installed.st_mode)) {
            return fail(ErrorKind::os, fmt::format("cannot install the update: {} is not a file", program_.string()));
        }
        // Beside the program file (a link's target), so the rename stays on one file system; the
        // new file keeps the installed one's permission bits.
        const std::filesystem::path target = support::link_target_of(program_);
        const std::filesystem::path staged = target.parent_path() / ("." + target.filename().string() + ".update");
        const std::string_view contents(reinterpret_cast<const char*>(package.data()), package.size());
        if (auto replaced = support::replace_file_durably(program_, contents, {.temporary = staged}); !replaced) {
            return fail(ErrorKind::os, "cannot install the update: " + replaced.error());
        }
        return {};
    }

  private:
    std::filesystem::path program_;
};

}  // namespace

std::unique_ptr<UpdateInstaller> make_update_installer(std::filesystem::path program) {
    return std::make_unique<FileReplacingInstaller>(std::move(program));
}

}  // namespace quorvane::shell
