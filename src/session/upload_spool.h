#pragma once

// Where the requests of step uploads that wait for their next attempt are kept. They stay in
// memory while those kept there fit a budget; beyond it each goes to a file of its own in the
// program's private temporary folder (one folder per capture), and is read back only for its
// attempt, with room among the requests read back for attempts (a second budget). So a long
// outage, or a save that tries every waiting step again at once, holds about the two budgets of
// requests, not every screenshot of the capture. A request's file goes when its upload ends, and
// a capture's folder with its last file; what a run leaves behind goes at the next start.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/api_client.h"

namespace quorvane::session {

// The folder's name in the system's temporary folder.
inline constexpr std::string_view upload_spool_folder_name = "com.quorvane.desktop-uploads";

struct UploadSpoolLimits {
    // Requests kept in memory between attempts.
    std::size_t in_memory = std::size_t{32} << 20;
    // Requests read back from their files for attempts at the same time.
    std::size_t read_back = std::size_t{16} << 20;
};

class UploadSpool {
    struct Shared;

  public:
    // The folder where the capture folders go, made on demand: asked anew for every capture
    // folder (and for the leftovers), so that it follows the environment.
    using FolderSource = std::function<std::expected<std::filesystem::path, std::string>()>;

    explicit UploadSpool(FolderSource folder, UploadSpoolLimits limits = {});
    ~UploadSpool();
    UploadSpool(const UploadSpool&) = delete;
    UploadSpool& operator=(const UploadSpool&) = delete;

    // One upload's request for its whole life. At first it is in flight and counts against no
    // budget; `set_aside` after a failed attempt keeps it for the next one.
    class Held {
      public:
        Held(Held&& other) noexcept;
        Held& operator=(Held&& other) noexcept;
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        // Removes its file and gives back its shares.
        ~Held();

        // The request for an attempt: at hand, or read back from its file once there is room
        // among the requests read back (waiting for it). An error when the file cannot be read.
        [[nodiscard]] std::expected<api::ImageUpload*, std::string> for_attempt();
        // After a failed attempt. A request read back from its file is dropped again (the file
        // stays); one kept nowhere yet stays in memory when it fits the budget, else goes to its
        // file (and stays in memory when that cannot be written).
        void set_aside();

      private:
        friend class UploadSpool;
        enum class Place { in_flight, in_memory, in_file, read_back };
        Held(std::shared_ptr<Shared> shared, std::string session_id, std::string step_id, api::ImageUpload upload);
        void release();

        std::shared_ptr<Shared> shared_;
        std::string session_id_;
        std::string step_id_;
        std::optional<api::ImageUpload> upload_;  // none while only its file holds it
        std::optional<std::filesystem::path> file_;
        std::size_t bytes_ = 0;
        Place place_ = Place::in_flight;
    };

    // Takes an upload's request; `session_id` and `step_id` name its file.
    [[nodiscard]] Held hold(std::string session_id, std::string step_id, api::ImageUpload upload);

    // Removes every capture folder in the spool's folder that no request of this run uses: the
    // leftovers of an earlier run. At start, before any capture.
    void remove_leftovers();

    // Bytes of requests kept in memory between attempts, and of those read back for attempts.
    [[nodiscard]] std::size_t bytes_in_memory() const;
    [[nodiscard]] std::size_t bytes_read_back() const;

  private:
    std::shared_ptr<Shared> shared_;
};

// The program's spool, in support::private_temporary_folder(upload_spool_folder_name); made on
// first use and kept for the process.
[[nodiscard]] UploadSpool& upload_spool();

}  // namespace quorvane::session
