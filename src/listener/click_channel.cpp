/*
 * Carries clicks from one or more senders to one receiver through a shared ClickQueue guarded by
 * its mutex. Senders append and signal arrived; recv sleeps until a click is there or the last
 * sender has gone. Both ends hold the queue by shared_ptr and sign off in release: a sender lowers
 * the count, the receiver clears its flag and discards what is queued.
 */
#include "listener/click_channel.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace quorvane::listener {

namespace detail {

struct ClickQueue {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<ClickEvent> clicks;
    // Number of ClickSender objects holding this queue; a moved-from sender holds null and is not
    // counted.
    std::size_t senders = 0;
    bool receiver_alive = true;
};

}  // namespace detail

ClickSender::ClickSender(std::shared_ptr<detail::ClickQueue> queue) : queue_(std::move(queue)) {
    std::lock_guard lock(queue_->mutex);
    ++queue_->senders;
}

ClickSender::ClickSender(const ClickSender& other) : queue_(other.queue_) {
    if (!queue_) return;
    std::lock_guard lock(queue_->mutex);
    ++queue_->senders;
}

ClickSender& ClickSender::operator=(const ClickSender& other) {
    if (this == &other) return *this;
    // The copy is counted before the old queue is released; its pointer is then moved out, so its
    // destructor leaves the count alone.
    ClickSender copy(other);
    release();
    queue_ = std::move(copy.queue_);
    return *this;
}

ClickSender& ClickSender::operator=(ClickSender&& other) noexcept {
    if (this == &other) return *this;
    release();
    queue_ = std::move(other.queue_);
    return *this;
}

ClickSender::~ClickSender() { release(); }

void ClickSender::release() {
    if (!queue_) return;
    {
        std::lock_guard lock(queue_->mutex);
        --queue_->senders;
    }
    // Wakes a receiver blocked in recv so that it can see the count reach 0; queue_ is reset
    // afterwards because arrived lives in the queue.
    queue_->arrived.notify_all();
    queue_.reset();
}

bool ClickSender::send(ClickEvent click) const {
    if (!queue_) return false;
    {
        std::lock_guard lock(queue_->mutex);
        if (!queue_->receiver_alive) return false;
        queue_->clicks.push_back(click);
    }
    queue_->arrived.notify_one();
    return true;
}

ClickReceiver& ClickReceiver::operator=(ClickReceiver&& other) noexcept {
    if (this == &other) return *this;
    release();
    queue_ = std::move(other.queue_);
    return *this;
}

ClickReceiver::~ClickReceiver() { release(); }

void ClickReceiver::release() {
    if (!queue_) return;
    {
        std::lock_guard lock(queue_->mutex);
        queue_->receiver_alive = false;
        queue_->clicks.clear();
    }
    // Released outside the lock: this may be the queue's last reference, which frees its mutex.
    queue_.reset();
}

// The caller must hold the queue's mutex.
std::optional<ClickEvent> ClickReceiver::pop_front() {
    if (queue_->clicks.empty()) return std::nullopt;
    ClickEvent click = queue_->clicks.front();
    queue_->clicks.pop_front();
    return click;
}

std::optional<ClickEvent> ClickReceiver::recv() {
    std::unique_lock lock(queue_->mutex);
    // Queued clicks outlive their senders: with two queued and no sender left, two calls return
    // clicks and the third returns none.
    queue_->arrived.wait(lock, [this] { return !queue_->clicks.empty() || queue_->senders == 0; });
    return pop_front();
}

std::optional<ClickEvent> ClickReceiver::try_recv() {
    std::lock_guard lock(queue_->mutex);
    return pop_front();
}

std::pair<ClickSender, ClickReceiver> make_click_channel() {
    auto queue = std::make_shared<detail::ClickQueue>();
    return {ClickSender(queue), ClickReceiver(queue)};
}

}  // namespace quorvane::listener
