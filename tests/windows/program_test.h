// The fixture of the tests of the whole Windows program: a folder of the test's own for the runs'
// files, runs started in it, and at the end of the test no call that a stand-in could not answer.
#pragma once

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kit/temp_dir.h"
#include "program_run.h"

namespace quorvane::test {

class ProgramTest : public ::testing::Test {
  public:
    // The test's run of the program; the test fails at once when it cannot start.
    ProgramRun& start(const std::vector<std::string>& args = {},
                      const std::map<std::string, std::string>& environment = {});
    // The same with a whole command line (ProgramRun::start_command).
    ProgramRun& start_command(const std::wstring& command, const std::map<std::string, std::string>& environment = {});

  protected:
    void TearDown() override;

    [[nodiscard]] const std::filesystem::path& folder() const { return folder_.path(); }

  private:
    TempDir folder_;
    std::vector<std::unique_ptr<ProgramRun>> runs_;
};

// The program's top-level window that the stand-in's web view `view` (an entry of "web_views")
// sits in.
[[nodiscard]] HWND window_of(const support::json::Value& view);
// The stand-in's web view of `window`, as "web_views" describes it; null when there is none.
[[nodiscard]] support::json::Value web_view(StandInPage& page, std::string_view window);

}  // namespace quorvane::test
