/*
 * Routes log records to one installed logger held in an atomic pointer. The pointer leaves null at
 * most once and then stays set until the destructor deletes the logger, so readers need no lock.
 * Writes and flushes before installation do nothing.
 */
#include "support/log.h"

#include "support/process_slots.h"

namespace quorvane::support::log {

std::string_view level_name(Level level) {
    switch (level) {
        case Level::error: return "ERROR";
        case Level::warn: return "WARN";
        case Level::info: return "INFO";
        case Level::debug: return "DEBUG";
        case Level::trace: return "TRACE";
    }
    return "?";
}

Facade::~Facade() { delete logger_.load(std::memory_order_acquire); }

std::expected<void, SetLoggerError> Facade::set_logger(std::unique_ptr<Logger> logger) {
    Logger* expected = nullptr;
    // On failure `logger` still owns the newcomer and destroys it on return.
    if (!logger_.compare_exchange_strong(expected, logger.get(), std::memory_order_acq_rel)) {
        return std::unexpected(SetLoggerError{"a logger is already installed"});
    }
    logger.release();  // owned by the facade from now on
    return {};
}

bool Facade::enabled(Level level, std::string_view target) const {
    if (!passes(level)) return false;
    // Not null here, since passes() saw a logger and set_logger never replaces one.
    return logger_.load(std::memory_order_acquire)->enabled(level, target);
}

void Facade::write(const Record& record) {
    if (Logger* logger = logger_.load(std::memory_order_acquire)) logger->log(record);
}

void Facade::flush() {
    if (Logger* logger = logger_.load(std::memory_order_acquire)) logger->flush();
}

Facade& facade() {
    static constinit ProcessSlot<Facade> process_facade;
    return process_facade.get();
}

}  // namespace quorvane::support::log
