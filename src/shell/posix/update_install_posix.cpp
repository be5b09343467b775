// Linux: the package is the new program file. It is written beside the installed one and renamed
// over it, so the program path names the previous file until the new one is complete and in
// place, and at no moment names a partial file or nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "shell/update_install.h"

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
    return fail(ErrorKind::os, fmt::format("cannot install the update: {}({}) failed: {}", call, path.string(),
                                           std::strerror(error)));
}

class FileReplacingInstaller final : public UpdateInstaller {
  public:
    explicit FileReplacingInstaller(std::filesystem::path program) : program_(std::move(program)) {}

    std::string platform() const override { return fmt::format("linux-{}", machine); }

    Result<void> install(support::ByteView package) override {
        struct stat installed{};
        if (::stat(program_.c_str(), &installed) != 0) return os_failure("stat", program_, errno);
        if (!S_ISREG(installed.st_mode)) {
            return fail(ErrorKind::os, fmt::format("cannot install the update: {} is not a file", program_.string()));
        }
        // Beside the program, so the rename stays on one file system; a leftover of an earlier
        // attempt that stopped half way is replaced.
        const std::filesystem::path staged = program_.parent_path() / ("." + program_.filename().string() + ".update");
        ::unlink(staged.c_str());
        const int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
        if (fd < 0) return os_failure("open", staged, errno);
        auto discard = [&](std::string_view call) {
            const int error = errno;
            ::close(fd);
            ::unlink(staged.c_str());
            return os_failure(call, staged, error);
        };
        const auto* data = package.data();
        std::size_t left = package.size();
        while (left > 0) {
            const ssize_t written = ::write(fd, data, left);
            if (written < 0) {
                if (errno == EINTR) continue;
                return discard("write");
            }
            data += written;
            left -= static_cast<std::size_t>(written);
        }
        if (::fchmod(fd, installed.st_mode & 07777) != 0) return discard("fchmod");
        if (::fsync(fd) != 0) return discard("fsync");
        if (::close(fd) != 0) {
            const int error = errno;
            ::unlink(staged.c_str());
            return os_failure("close", staged, error);
        }
        if (::rename(staged.c_str(), program_.c_str()) != 0) {
            const int error = errno;
            ::unlink(staged.c_str());
            return os_failure("rename", staged, error);
        }
        // Makes the rename itself survive a power loss.
        if (const int folder = ::open(program_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folder >= 0) {
            ::fsync(folder);
            ::close(folder);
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
