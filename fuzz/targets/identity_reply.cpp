// The identity services' replies: the custom-token sign-in and the token refresh, and the
// expires-in text both carry.
#include <fuzzer/FuzzedDataProvider.h>

#include <functional>

#include "auth/account.h"
#include "auth/sign_in.h"
#include "fuzz_check.h"
#include "support/clock.h"

namespace auth = quorvane::auth;
namespace program_clock = quorvane::support::clock;
using quorvane::fuzz::shown;

namespace {

// Expiries are measured back from this instant, so it must be the one StillClock returns.
const program_clock::Instant fixed_now{std::chrono::hours(24)};

// The program clock stands still, so that every expiry is counted from the same instant.
class StillClock final : public program_clock::Source {
  public:
    program_clock::Instant now() override { return fixed_now; }
    // Returns at once, because time never advances here and a real wait would not end.
    void sleep_until(program_clock::Instant, const std::function<bool()>&) override {}
    void recheck_sleepers() override {}
};

void check_expiry(std::string_view text) {
    // expiry_from_now has to see the still clock, so the source must be set before the first call.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(auth::expiry_from_now(text) - fixed_now);
    // The clock ends about 292 years after its start: later instants saturate there.
    const auto latest = std::chrono::duration_cast<std::chrono::seconds>(program_clock::Instant::max() - fixed_now);
    std::string_view digits = text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    // One leading plus is allowed: "+60" is a number, while "", "+", "-60" and "6 0" are not and
    // must give the fallback of 3600 seconds.
    const bool number = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    if (!number) {
        FUZZ_CHECK(seconds.count() == 3600, "expires-in {} gave {} s, not the fallback", shown(text), seconds.count());
        return;
    }
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    // Leading zeros are gone by now, so "0060" is judged as 60. Up to 18 digits fit a signed
    // 64-bit integer, so stoll cannot throw.
    if (digits.size() <= 18) {
        // The clock's end can come well before 18 digits: 9999999999 seconds is about 317 years,
        // so the latest instant is expected.
        const auto expected = std::min<std::int64_t>(std::stoll(std::string(digits)), latest.count());
        FUZZ_CHECK(seconds.count() == expected, "expires-in {} gave {} s", shown(text), seconds.count());
    } else {
        // Beyond 64 bits it is the fallback, else the latest instant.
        FUZZ_CHECK(seconds.count() == 3600 || seconds == latest, "expires-in {} gave {} s", shown(text),
                   seconds.count());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A static initialiser runs once per process, so the clock is replaced on the first input and
    // stays in place for later ones.
    static const bool clock_set = [] {
        program_clock::set_source(std::make_shared<StillClock>());
        return true;
    }();
    (void)clock_set;
    const std::string_view input = quorvane::fuzz::text_of(data, size);

    quorvane::fuzz::check_strict_reader(
        input, auth::read_firebase_sign_in_response,
        [](const auth::FirebaseSignInResponse& a, const auth::FirebaseSignInResponse& b) {
            return a.id_token == b.id_token && a.refresh_token == b.refresh_token && a.expires_in == b.expires_in;
        });
    quorvane::fuzz::check_strict_reader(
        input, auth::read_refresh_response, [](const auth::RefreshResponse& a, const auth::RefreshResponse& b) {
            return a.id_token == b.id_token && a.refresh_token == b.refresh_token && a.expires_in == b.expires_in;
        });
    // Checks the text as it arrives in a reply, which needs an input that is a whole valid record.
    if (auto reply = auth::read_firebase_sign_in_response(input)) check_expiry(reply->expires_in);
    FuzzedDataProvider provider(data, size);
    // Feeds the expiry text directly as well. With up to 24 characters it can exceed 18 digits and
    // even the range of 64 bits.
    check_expiry(provider.ConsumeRandomLengthString(24));
    return 0;
}
