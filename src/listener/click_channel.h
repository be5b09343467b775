#pragma once

// The click channel: every left press that the input listener sees, in the order of the presses,
// from the listener's thread to the click worker. Unbounded: sending never blocks.

#include <memory>
#include <optional>
#include <utility>

#include "support/clock.h"

namespace quorvane::listener {

struct ClickEvent {
    // The latest mouse position before the press, physical pixels of the virtual screen.
    double x = 0.0;
    double y = 0.0;
    // When the listener handled the press, on the program clock.
    support::clock::Instant at;
};

namespace detail {
struct ClickQueue;
}

// The sending end. Copies share the channel; the channel closes for the receiver once every
// sending end is gone.
class ClickSender {
  public:
    ClickSender(const ClickSender& other);
    ClickSender& operator=(const ClickSender& other);
    ClickSender(ClickSender&& other) noexcept = default;
    ClickSender& operator=(ClickSender&& other) noexcept;
    ~ClickSender();

    // Queues the click; false (the click dropped) when the receiving end is gone.
    bool send(ClickEvent click) const;

  private:
    friend std::pair<ClickSender, class ClickReceiver> make_click_channel();
    explicit ClickSender(std::shared_ptr<detail::ClickQueue> queue);
    void release();
    std::shared_ptr<detail::ClickQueue> queue_;
};

// The receiving end; one per channel.
class ClickReceiver {
  public:
    ClickReceiver(ClickReceiver&&) noexcept = default;
    ClickReceiver& operator=(ClickReceiver&& other) noexcept;
    ClickReceiver(const ClickReceiver&) = delete;
    ClickReceiver& operator=(const ClickReceiver&) = delete;
    ~ClickReceiver();

    // The next click, waiting for one; none once the channel is empty and every sender is gone.
    [[nodiscard]] std::optional<ClickEvent> recv();
    // The next click already queued, without waiting; none when there is none yet.
    [[nodiscard]] std::optional<ClickEvent> try_recv();

  private:
    friend std::pair<ClickSender, ClickReceiver> make_click_channel();
    explicit ClickReceiver(std::shared_ptr<detail::ClickQueue> queue) : queue_(std::move(queue)) {}
    void release();
    std::optional<ClickEvent> pop_front();
    std::shared_ptr<detail::ClickQueue> queue_;
};

[[nodiscard]] std::pair<ClickSender, ClickReceiver> make_click_channel();

}  // namespace quorvane::listener
