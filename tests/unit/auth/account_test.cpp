#include "auth/account.h"

#include <gtest/gtest.h>

#include "commands/account_commands.h"
#include "unit/auth/account_fixture.h"

namespace quorvane::test {
namespace {

using namespace std::chrono_literals;

TEST(SessionRecords, WritersUseTheirKeyOrderAndNulls) {
    const auth::Profile full{"u1", "a@b.c", "Ada", "https://img/1"};
    EXPECT_EQ(auth::serialize_profile(full).dump(),
              R"({"uid":"u1","email":"a@b.c","displayName":"Ada","photoUrl":"https://img/1"})");
    EXPECT_EQ(auth::serialize_profile(profile_of("u2")).dump(),
              R"({"uid":"u2","email":null,"displayName":null,"photoUrl":null})");
    EXPECT_EQ(auth::serialize_workspace(auth::Workspace{"w", "W"}).dump(), R"({"id":"w","name":"W"})");
    EXPECT_EQ(auth::serialize_workspace(std::nullopt).dump(), "null");
    EXPECT_EQ(
        auth::write_stored_session({"rt", profile_of("u"), std::nullopt}),
        R"({"refresh_token":"rt","profile":{"uid":"u","email":null,"displayName":null,"photoUrl":null},"workspace":null})");
}

struct StoredCase {
    std::string text;
    bool ok;
    std::optional<auth::Workspace> workspace = std::nullopt;
};

class StoredSessionReader : public ::testing::TestWithParam<StoredCase> {};

TEST_P(StoredSessionReader, AcceptsObjectAndArrayFormsStrictly) {
    const auto& c = GetParam();
    auto read = auth::read_stored_session(c.text);
    ASSERT_EQ(read.has_value(), c.ok) << c.text << (read ? "" : ": " + read.error().message());
    if (c.ok) {
        EXPECT_EQ(read->refresh_token, "rt");
        EXPECT_EQ(read->profile.uid, "u");
        EXPECT_EQ(read->workspace, c.workspace);
    }
}

const auth::Workspace stored_workspace{"w", "W"};

INSTANTIATE_TEST_SUITE_P(
    Forms, StoredSessionReader,
    ::testing::Values(
        StoredCase{R"({"refresh_token":"rt","profile":{"uid":"u"}})", true},
        StoredCase{R"( {"workspace":null,"profile":{"photoUrl":null,"uid":"u"},"refresh_token":"rt","x":[1]} )", true},
        StoredCase{R"({"refresh_token":"rt","profile":{"uid":"u"},"workspace":{"id":"w","name":"W","plan":1}})", true,
                   stored_workspace},
        StoredCase{R"(["rt",["u",null,null,null]])", true},
        StoredCase{R"(["rt",{"uid":"u"},["w","W"]])", true, stored_workspace},
        StoredCase{R"(["rt",{"uid":"u"},null])", true}, StoredCase{"{}", false}, StoredCase{"", false},
        StoredCase{"   ", false}, StoredCase{"not json", false},
        StoredCase{R"({"refresh_token":"rt","profile":{"email":"a"}})", false},          // no uid
        StoredCase{R"({"refresh_token":"rt","profile":{"uid":"u","uid":"v"}})", false},  // key twice
        StoredCase{R"({"refresh_token":"rt","profile":{"uid":"u"}} {})", false},         // trailing value
        StoredCase{R"({"refresh_token":null,"profile":{"uid":"u"}})", false},
        StoredCase{R"({"refresh_token":"rt","profile":null})", false},
        StoredCase{R"({"refresh_token":"rt","profile":{"uid":"u","email":5}})", false},
        StoredCase{R"({"refresh_token":"rt","profile":{"uid":"u"},"workspace":{"id":"w"}})", false},
        StoredCase{R"(["rt",["u",null,null]])", false},  // Profile needs 4
        StoredCase{R"(["rt",["u",null,null,null,null]])", false}, StoredCase{R"(["rt"])", false},
        StoredCase{R"(["rt",{"uid":"u"},null,1])", false}, StoredCase{R"(["rt",{"uid":"u"},["w"]])", false}));

TEST(SessionRecords, RefreshResponseAcceptsExtraKeysAndNeedsAllThree) {
    auto ok = auth::read_refresh_response(
        R"({"access_token":"a","expires_in":"3600","token_type":"Bearer","refresh_token":"r","id_token":"i","user_id":"u"})");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->id_token, "i");
    EXPECT_EQ(ok->refresh_token, "r");
    EXPECT_EQ(ok->expires_in, "3600");
    EXPECT_TRUE(auth::read_refresh_response(R"(["i","r","1"])").has_value());
    EXPECT_FALSE(auth::read_refresh_response(R"({"refresh_token":"r","expires_in":"1"})").has_value());
    EXPECT_FALSE(auth::read_refresh_response(R"({"id_token":"i","refresh_token":"r","expires_in":3600})").has_value());
    EXPECT_FALSE(auth::read_refresh_response(R"(["i","r"])").has_value());
}

TEST(ExpiryFromNow, ReadsPlainUnsignedSecondsElseAnHour) {
    ManualClock clock;
    const auto in = [&](std::string_view text) { return auth::expiry_from_now(text) - clock.now(); };
    EXPECT_EQ(in("3600"), 3600s);
    EXPECT_EQ(in("+60"), 60s);
    EXPECT_EQ(in("0"), 0s);
    EXPECT_EQ(in("007"), 7s);
    for (const std::string_view bad : {"", "+", "-5", "-", " 60", "60 ", "60s", "1.5", "++1", "0x10",
                                       "18446744073709551616", "99999999999999999999999"})
        EXPECT_EQ(in(bad), 3600s) << bad;
}

TEST(ExpiryFromNow, HugeValuesSaturateInsteadOfWrapping) {
    ManualClock clock;
    EXPECT_EQ(auth::expiry_from_now("18446744073709551615"), support::clock::Instant::max());
    EXPECT_EQ(auth::expiry_from_now("9223372036854775807"), support::clock::Instant::max());
    EXPECT_GT(auth::expiry_from_now("315360000"), clock.now());  // ten years still fits
}

class StoredSessionLoading : public AccountTest {};

TEST_F(StoredSessionLoading, NoEntryStaysSignedOutAndCreatesNone) {
    auth::load_stored_session();
    EXPECT_FALSE(session().has_value());
    EXPECT_EQ(stored_text(), std::nullopt);
}

TEST_F(StoredSessionLoading, EmptyTextIsKept) {
    seed_stored_text("");
    auth::load_stored_session();
    EXPECT_FALSE(session().has_value());
    EXPECT_EQ(stored_text(), "");
}

TEST_F(StoredSessionLoading, UnreadableTextIsDeleted) {
    for (const std::string& text : std::initializer_list<std::string>{
             "   ", "{}", "not json", R"({"refresh_token":"r","profile":{}})",
             R"({"refresh_token":"r","profile":{"uid":"u"}}x)",
             std::string(R"({"refresh_token":"r","profile":{"uid":"u"}})") + '\0' + "x"}) {
        seed_stored_text(text);
        auth::load_stored_session();
        EXPECT_FALSE(session().has_value()) << text;
        EXPECT_EQ(stored_text(), std::nullopt) << text;
    }
}

TEST_F(StoredSessionLoading, AStoreThatCannotBeReadLeavesTheEntry) {
    seed_stored_text(R"({"refresh_token":"r","profile":{"uid":"u"}})");
    vault->fail_next(os::sim::SimCredentialStore::Operation::get_password, 1, "locked");
    auth::load_stored_session();
    EXPECT_FALSE(session().has_value());
    EXPECT_TRUE(stored_text().has_value());

    auth::set_credential_store(nullptr);
    auth::load_stored_session();
    EXPECT_FALSE(session().has_value());
}

TEST_F(StoredSessionLoading, ValidEntrySignsInWithoutAnIdToken) {
    seed_stored_text(R"({"refresh_token":"r1","profile":{"uid":"u","email":"e@x"},"workspace":{"id":"w","name":"W"}})");
    auth::load_stored_session();
    const auto s = session();
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->refresh_token, "r1");
    EXPECT_EQ(s->profile, (auth::Profile{"u", "e@x", std::nullopt, std::nullopt}));
    EXPECT_EQ(s->workspace, stored_workspace);
    EXPECT_EQ(s->id_token, std::nullopt);
    EXPECT_EQ(s->expiry, std::nullopt);
    EXPECT_EQ(commands::current_workspace_command()->dump(), R"({"id":"w","name":"W"})");
}

TEST_F(StoredSessionLoading, MissingOrNullWorkspaceMeansNone) {
    for (const std::string text : {R"({"refresh_token":"r","profile":{"uid":"u"}})",
                                   R"({"refresh_token":"r","profile":{"uid":"u"},"workspace":null})"}) {
        seed_stored_text(text);
        auth::load_stored_session();
        ASSERT_TRUE(session().has_value());
        EXPECT_EQ(session()->workspace, std::nullopt);
        EXPECT_EQ(commands::current_workspace_command()->dump(), "null");
    }
}

TEST_F(StoredSessionLoading, ProfileWithOnlyUidIsWrittenBackWithNulls) {
    seed_stored_text(R"({"profile":{"uid":"u"},"refresh_token":"r"})");
    auth::load_stored_session();
    ASSERT_TRUE(session().has_value());
    EXPECT_TRUE(auth::store_session(*session()));
    EXPECT_EQ(
        stored_text(),
        R"({"refresh_token":"r","profile":{"uid":"u","email":null,"displayName":null,"photoUrl":null},"workspace":null})");
}

class SessionStore : public AccountTest {};

TEST_F(SessionStore, SignOutEmptiesTheSlotAndDeletesTheEntry) {
    EXPECT_EQ(commands::sign_out_command()->dump(), "null");  // nothing stored: still fine
    install_session({profile_of("u"), std::nullopt, "r", "i", support::clock::now() + 1h});
    EXPECT_TRUE(auth::store_session(*session()));
    ASSERT_TRUE(stored_text().has_value());
    EXPECT_EQ(commands::sign_out_command()->dump(), "null");
    EXPECT_FALSE(session().has_value());
    EXPECT_EQ(stored_text(), std::nullopt);
    EXPECT_EQ(commands::current_workspace_command()->dump(), "null");
}

TEST_F(SessionStore, SignOutEndsTheSessionEvenWhenTheStoreFails) {
    install_session({profile_of("u"), std::nullopt, "r", std::nullopt, std::nullopt});
    seed_stored_text("kept");
    vault->fail_next(os::sim::SimCredentialStore::Operation::delete_credential, 1, "locked");
    auth::sign_out();
    EXPECT_FALSE(session().has_value());
    EXPECT_EQ(stored_text(), "kept");
}

TEST_F(SessionStore, DeleteReportsFailuresButNotAMissingEntry) {
    EXPECT_TRUE(auth::delete_stored_session().has_value());
    vault->fail_next(os::sim::SimCredentialStore::Operation::delete_credential, 1, "locked");
    auto failed = auth::delete_stored_session();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "locked");
}

TEST_F(SessionStore, NothingIsStoredWithoutProfileOrRefreshToken) {
    EXPECT_FALSE(auth::store_session({std::nullopt, std::nullopt, "r", std::nullopt, std::nullopt}));
    EXPECT_FALSE(auth::store_session({profile_of("u"), std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(stored_text(), std::nullopt);
}

TEST_F(SessionStore, ATextOverTheLimitIsDroppedAndTheOldEntryStays) {
    seed_stored_text("previous");
    // 1280 UTF-16 code units fit, 1281 do not.
    const std::string frame =
        auth::write_stored_session({"r", auth::Profile{"u", std::nullopt, "", std::nullopt}, std::nullopt});
    const std::size_t room = 1280 - frame.size();
    EXPECT_TRUE(auth::store_session({auth::Profile{"u", std::nullopt, std::string(room, 'n'), std::nullopt},
                                     std::nullopt, "r", std::nullopt, std::nullopt}));
    EXPECT_EQ(stored_text()->size(), 1280u);
    EXPECT_FALSE(auth::store_session({auth::Profile{"u", std::nullopt, std::string(room + 1, 'n'), std::nullopt},
                                      std::nullopt, "r", std::nullopt, std::nullopt}));
    EXPECT_EQ(stored_text()->size(), 1280u);
}

}  // namespace
}  // namespace quorvane::test
