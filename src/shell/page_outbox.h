// Lines of the page bridge on their way to web-view pages, sent from any thread. A page's lines
// that gather while the main thread is busy reach it in one script run: page_receive_call for
// each line, in the order sent.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/backend.h"

namespace quorvane::shell {

class PageOutbox {
  public:
    // Runs a task on the main thread (the backend's posted tasks).
    using Post = std::function<void(std::function<void()>)>;
    // Main thread: runs `script` in the page, or drops it when that page is no longer shown.
    using Deliver = std::function<void(PageRef page, const std::string& script)>;

    PageOutbox(Post post, Deliver deliver) : post_(std::move(post)), deliver_(std::move(deliver)) {}
    PageOutbox(const PageOutbox&) = delete;
    PageOutbox& operator=(const PageOutbox&) = delete;

    // Any thread. The first line of a batch posts its delivery.
    void send(PageRef page, std::string text);

  private:
    void flush();

    Post post_;
    Deliver deliver_;
    std::mutex mutex_;
    std::vector<std::pair<PageRef, std::string>> lines_;
    bool flush_posted_ = false;
};

}  // namespace quorvane::shell
