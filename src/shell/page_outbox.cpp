/*
 * Gathers lines under the mutex and keeps at most one flush posted. The flush takes the whole
 * batch and delivers one joined script per page, outside the lock.
 */
#include "shell/page_outbox.h"

#include <map>

#include "shell/page_script.h"

namespace quorvane::shell {

void PageOutbox::send(PageRef page, std::string text) {
    {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(page, std::move(text));
        if (flush_posted_) return;
        flush_posted_ = true;
    }
    post_([this] { flush(); });
}

void PageOutbox::flush() {
    std::vector<std::pair<PageRef, std::string>> lines;
    {
        std::lock_guard lock(mutex_);
        lines.swap(lines_);
        // Reset under the same lock as the swap, so a line sent afterwards posts a new flush and
        // is not stranded.
        flush_posted_ = false;
    }
    std::map<PageRef, std::string> scripts;
    for (const auto& [page, text] : lines) scripts[page] += page_receive_call(text);
    for (const auto& [page, script] : scripts) deliver_(page, script);
}

}  // namespace quorvane::shell
