/*
 * Moves waiting upload requests between memory and disk under two byte budgets shared by the
 * requests of one spool. hold wraps a request in a Held that starts in flight; for_attempt hands
 * it out, set_aside finds it a place after a failure, and the next for_attempt reads it back if
 * that place was a file. The Held's place tells which counter, if any, includes its bytes, and
 * release undoes exactly that. The mutex in Shared guards the counters and the folder map, but a
 * Held's own fields have no lock, so one Held must not be used by two threads at once.
 */
#include "session/upload_spool.h"

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "session/recorder.h"
#include "support/durable_file.h"
#include "support/log.h"
#include "support/private_folder.h"
#include "support/process_slots.h"

namespace quorvane::session {

namespace {

// Session and step ids are the program's own UUIDs; anything else never becomes a file name.
bool is_file_name_safe(std::string_view id) {
    // The ids become parts of a path, so dots, slashes and capitals are refused: "3f-9c" passes,
    // while "..", "a/b" and "A1" do not. Without capitals, two ids cannot differ in case alone and
    // meet in one file on a file system that ignores case.
    return !id.empty() && id.size() <= 64 &&
           std::ranges::all_of(id, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-'; });
}

}  // namespace

// Owned jointly by the spool and its Held objects, so a request that outlives the UploadSpool can
// still give back its bytes and remove its file.
struct UploadSpool::Shared {
    FolderSource folder;
    UploadSpoolLimits limits;

    std::mutex mutex;
    std::condition_variable read_back_freed;
    // The bytes of requests placed in_memory. This can pass its limit, because a request that
    // cannot go to a file is counted here regardless.
    std::size_t in_memory = 0;
    // The bytes of requests placed read_back, reserved before the file is read. It passes its
    // limit only while a single oversized request is alone.
    std::size_t read_back = 0;
    // The capture folders in use and how many files each holds.
    std::map<std::string, std::pair<std::filesystem::path, std::size_t>, std::less<>> captures;

    // The capture's folder with room for one more file, made when it has none.
    std::expected<std::filesystem::path, std::string> add_file(const std::string& session_id) {
        // Held while the folder is made as well, so two uploads of one capture cannot both find no
        // entry, and remove_leftovers cannot meet a new folder before it is registered.
        std::lock_guard lock(mutex);
        if (auto it = captures.find(session_id); it != captures.end()) {
            ++it->second.second;
            return it->second.first;
        }
        // Called with the mutex held, which is not recursive: a folder source must not call back
        // into this spool.
        auto base = folder();
        if (!base) return std::unexpected(std::move(base.error()));
        const std::filesystem::path path = *base / session_id;
        std::error_code error;
        // A folder that already exists is no error, so one left by an earlier run is used again.
        // Only the last level is made; the base must be there.
        std::filesystem::create_directory(path, error);
        if (error) return std::unexpected(fmt::format("could not make {}: {}", path.string(), error.message()));
        // The count starts at 1 for the file about to be written. Each successful add_file must be
        // matched by one remove_file, even when the write fails.
        captures.emplace(session_id, std::pair{path, std::size_t{1}});
        return path;
    }

    // The file is gone (or was never written); the capture's folder goes with its last file.
    void remove_file(const std::string& session_id, const std::filesystem::path& file) {
        std::error_code error;
        std::filesystem::remove(file, error);
        std::lock_guard lock(mutex);
        const auto it = captures.find(session_id);
        // With two files the count goes from 2 to 1 and the folder stays; the next call takes it
        // to 0 and goes on.
        if (it == captures.end() || --it->second.second > 0) return;
        // Removes only an empty folder. If something else lies in it the folder stays, but its
        // entry goes, which leaves it to a later remove_leftovers.
        std::filesystem::remove(it->second.first, error);
        captures.erase(it);
    }
};

UploadSpool::UploadSpool(FolderSource folder, UploadSpoolLimits limits) : shared_(std::make_shared<Shared>()) {
    shared_->folder = std::move(folder);
    shared_->limits = limits;
}

UploadSpool::~UploadSpool() = default;

UploadSpool::Held UploadSpool::hold(std::string session_id, std::string step_id, api::ImageUpload upload) {
    return Held(shared_, std::move(session_id), std::move(step_id), std::move(upload));
}

void UploadSpool::remove_leftovers() {
    auto base = shared_->folder();
    if (!base) {
        support::log::warn(log_target, "upload spool: {}", base.error());
        return;
    }
    std::lock_guard lock(shared_->mutex);
    std::error_code error;
    for (auto entry = std::filesystem::directory_iterator(*base, error);
         !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        // The map's keys are the session ids, which are also the folder names, so the name alone
        // shows that a folder is in use.
        if (shared_->captures.contains(name)) continue;
        // Kept apart from the iterator's error, which ends the loop: one folder that cannot be
        // removed does not stop the others from being tried.
        std::error_code removal;
        std::filesystem::remove_all(entry->path(), removal);
        if (removal) support::log::warn(log_target, "upload spool: could not remove {}: {}", name, removal.message());
    }
}

std::size_t UploadSpool::bytes_in_memory() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->in_memory;
}

std::size_t UploadSpool::bytes_read_back() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->read_back;
}

// bytes_ can be read from upload_ because members are initialized in declaration order and upload_
// comes first. It then stays fixed, as the share charged to either budget and as the length the
// file must have.
UploadSpool::Held::Held(std::shared_ptr<Shared> shared, std::string session_id, std::string step_id,
                        api::ImageUpload upload)
    : shared_(std::move(shared)),
      session_id_(std::move(session_id)),
      step_id_(std::move(step_id)),
      upload_(std::move(upload)),
      bytes_(upload_->body().size()) {}

// A moved-from optional still counts as holding a value, so file_ is exchanged for nullopt. The
// source's shared_ is left null, which turns its release into a no-op.
UploadSpool::Held::Held(Held&& other) noexcept
    : shared_(std::move(other.shared_)),
      session_id_(std::move(other.session_id_)),
      step_id_(std::move(other.step_id_)),
      upload_(std::move(other.upload_)),
      file_(std::exchange(other.file_, std::nullopt)),
      bytes_(other.bytes_),
      place_(std::exchange(other.place_, Place::in_flight)) {}

UploadSpool::Held& UploadSpool::Held::operator=(Held&& other) noexcept {
    if (this != &other) {
        // The old request's bytes and file must be given back before the fields are overwritten,
        // as nothing else records them.
        release();
        shared_ = std::move(other.shared_);
        session_id_ = std::move(other.session_id_);
        step_id_ = std::move(other.step_id_);
        upload_ = std::move(other.upload_);
        file_ = std::exchange(other.file_, std::nullopt);
        bytes_ = other.bytes_;
        place_ = std::exchange(other.place_, Place::in_flight);
    }
    return *this;
}

UploadSpool::Held::~Held() { release(); }

void UploadSpool::Held::release() {
    if (!shared_) return;
    {
        std::lock_guard lock(shared_->mutex);
        if (place_ == Place::in_memory) shared_->in_memory -= bytes_;
        if (place_ == Place::read_back) shared_->read_back -= bytes_;
    }
    if (place_ == Place::read_back) shared_->read_back_freed.notify_all();
    // Called after the lock above has ended, because remove_file locks the same mutex.
    if (file_) shared_->remove_file(session_id_, *file_);
    file_.reset();
    upload_.reset();
    place_ = Place::in_flight;
    shared_.reset();
}

// The pointer leads into this Held: it is good only until the request is set aside, moved or
// destroyed.
std::expected<api::ImageUpload*, std::string> UploadSpool::Held::for_attempt() {
    // A request kept in memory stays charged to that budget during its attempt, so the set_aside
    // after it has nothing to do.
    if (place_ != Place::in_file) return &*upload_;
    {
        // A request larger than the whole budget goes when nothing else is read back.
        std::unique_lock lock(shared_->mutex);
        // With a limit of 16 MiB and 12 MiB read back, a 3 MiB request goes at once and a 5 MiB
        // one waits.
        shared_->read_back_freed.wait(
            lock, [&] { return shared_->read_back == 0 || shared_->read_back + bytes_ <= shared_->limits.read_back; });
        shared_->read_back += bytes_;
    }
    // Set before the read, so that set_aside on the failure path gives the share back and returns
    // the place to in_file.
    place_ = Place::read_back;
    auto body = support::read_small_file(*file_, bytes_);
    if (!body || body->size() != bytes_) {
        set_aside();
        return std::unexpected(body ? std::string("the kept request was cut short") : std::move(body.error()));
    }
    upload_ = api::ImageUpload::from_body(std::move(*body));
    return &*upload_;
}

void UploadSpool::Held::set_aside() {
    switch (place_) {
        case Place::in_memory:
        case Place::in_file: return;
        case Place::read_back: {
            // Freed before its share is given back, so a request that waits for room starts only
            // once these bytes are gone from memory.
            upload_.reset();
            {
                std::lock_guard lock(shared_->mutex);
                shared_->read_back -= bytes_;
            }
            shared_->read_back_freed.notify_all();
            place_ = Place::in_file;
            return;
        }
        case Place::in_flight: break;
    }
    {
        std::lock_guard lock(shared_->mutex);
        // Tested and charged under one lock, so two requests cannot both take the last room. With
        // a limit of 32 MiB and 30 MiB held, 2 MiB more stays in memory and 3 MiB goes to a file.
        if (shared_->in_memory + bytes_ <= shared_->limits.in_memory) {
            shared_->in_memory += bytes_;
            place_ = Place::in_memory;
            return;
        }
    }
    // Goes over the budget rather than lose the request. It takes the mutex itself, so it must be
    // called without it.
    const auto keep_in_memory = [&](std::string_view why) {
        support::log::warn(log_target, "upload spool: kept in memory: {}", why);
        std::lock_guard lock(shared_->mutex);
        shared_->in_memory += bytes_;
        place_ = Place::in_memory;
    };
    if (!is_file_name_safe(session_id_) || !is_file_name_safe(step_id_)) return keep_in_memory("not a file name");
    auto folder = shared_->add_file(session_id_);
    if (!folder) return keep_in_memory(folder.error());
    const std::filesystem::path file = *folder / (step_id_ + ".json");
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(upload_->body().data(), static_cast<std::streamsize>(upload_->body().size()));
        // Closing flushes what is still buffered and records a failure in the stream, so the one
        // test below covers opening, writing and flushing.
        out.close();
        if (!out) {
            shared_->remove_file(session_id_, file);
            return keep_in_memory(fmt::format("could not write {}", file.string()));
        }
    }
    file_ = file;
    // The copy in memory goes only once the file is written; until then it is what keep_in_memory
    // falls back on.
    upload_.reset();
    place_ = Place::in_file;
}

UploadSpool& upload_spool() {
    // Making the spool only stores the folder source; the folder is first asked for by add_file or
    // remove_leftovers.
    static constinit support::ProcessSlot<UploadSpool> spool(
        [] { return new UploadSpool([] { return support::private_temporary_folder(upload_spool_folder_name); }); });
    return spool.get();
}

}  // namespace quorvane::session
