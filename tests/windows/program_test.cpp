#include "program_test.h"

namespace quorvane::test {

ProgramRun& ProgramTest::start(const std::vector<std::string>& args,
                               const std::map<std::string, std::string>& environment) {
    auto run = ProgramRun::start(folder(), args, environment);
    if (!run) {
        // ADD_FAILURE only records the failure; the throw leaves the test, as there is no run to
        // return a reference to.
        ADD_FAILURE() << run.error();
        throw std::runtime_error(run.error());
    }
    runs_.push_back(std::move(*run));
    // The reference stays good when later starts grow the vector, since its elements are pointers.
    return *runs_.back();
}

ProgramRun& ProgramTest::start_command(const std::wstring& command,
                                       const std::map<std::string, std::string>& environment) {
    auto run = ProgramRun::start_command(folder(), command, environment);
    if (!run) {
        ADD_FAILURE() << run.error();
        throw std::runtime_error(run.error());
    }
    runs_.push_back(std::move(*run));
    return *runs_.back();
}

void ProgramTest::TearDown() {
    // A fixture that overrides TearDown must call this one, or the check is lost.
    for (const auto& run : runs_)
        EXPECT_THAT(run->stand_in_faults(), ::testing::IsEmpty()) << "calls the stand-ins could not answer\n"
                                                                  << run->logs();
}

HWND window_of(const support::json::Value& view) {
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(view.at("hwnd").get<std::uint64_t>()));
}

support::json::Value web_view(StandInPage& page, std::string_view window) {
    const auto views = page.stand_in("web_views");
    if (!views) return nullptr;
    support::json::Value found = nullptr;
    // Closed views are skipped; if several open ones match, the last listed wins.
    for (const auto& view : *views)
        if (view.at("window") == window && !view.at("closed").get<bool>()) found = view;
    return found;
}

}  // namespace quorvane::test
