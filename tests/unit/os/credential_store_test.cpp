/*
 * Checks the simulated credential store, both with a folder on disk and without one. The vault
 * tests follow secrets into credentials.json and back, look at the file permissions and tell a
 * missing entry from a damaged file or a planned failure. The limit tests measure secrets in
 * UTF-16 bytes and try names and secrets that must be refused.
 */
#include "os/credential_store.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "kit/temp_dir.h"
#include "os/sim/sim_credential_store.h"
#include "unit/auth/account_fixture.h"

namespace quorvane::test {
namespace {

using os::OsError;
using os::sim::SimCredentialStore;

TEST(SimCredentialVault, KeepsEntriesAcrossInstancesInAnOwnerOnlyFile) {
    TempDir dir;
    const auto folder = dir.path() / "vault";
    {
        // This store is gone at the end of the block, so the second one can know the entries only
        // from the file.
        SimCredentialStore store(folder);
        ASSERT_TRUE(store.set_password("com.quorvane.desktop", "session", "s3cret \xE2\x9C\x93"));
        // The same user under another service is an entry of its own and must not replace the
        // first.
        ASSERT_TRUE(store.set_password("other", "session", "x"));
    }
    SimCredentialStore again(folder);
    EXPECT_EQ(again.get_password("com.quorvane.desktop", "session").value_or(""), "s3cret \xE2\x9C\x93");

    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions. 0700 on the folder and 0600 on
    // the file shut out everyone but the owner.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((folder / "credentials.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Written by rename: no temporary file is left behind.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++files;
    EXPECT_EQ(files, 1u);
}

TEST(SimCredentialVault, MissingEntriesAreToldApartFromFailures) {
    TempDir dir;
    SimCredentialStore store(dir.path() / "vault");
    auto missing = store.get_password("s", "u");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, OsError::Kind::gone);
    EXPECT_EQ(store.delete_credential("s", "u").error().kind, OsError::Kind::gone);

    // fopen creates the file but no folders, so the vault folder must exist first.
    std::filesystem::create_directories(dir.path() / "vault");
    {
        // Written behind the back of the open store: the next read must notice it, so entries are
        // read from the file and not from memory.
        std::FILE* f = std::fopen((dir.path() / "vault" / "credentials.json").c_str(), "w");
        std::fputs("{ broken", f);
        std::fclose(f);
    }
    auto broken = store.get_password("s", "u");
    ASSERT_FALSE(broken.has_value());
    // A damaged file must not be reported as `gone`, or a caller would take the secret for one
    // that was never stored.
    EXPECT_EQ(broken.error().kind, OsError::Kind::unsupported);

    // Makes the next set_password fail once. The file is still broken here, but the planned
    // message is the one returned.
    store.fail_next(SimCredentialStore::Operation::set_password, 1, "vault locked");
    auto refused = store.set_password("s", "u", "p");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "vault locked");
}

TEST(CredentialStoreLimit, SecretsUpTo2560BytesOfUtf16) {
    SimCredentialStore store;
    // An ASCII letter is one UTF-16 unit of two bytes: 1280 of them make exactly 2560 and fit,
    // 1281 make 2562 and are refused.
    EXPECT_TRUE(store.set_password("s", "u", std::string(1280, 'a')));
    auto over = store.set_password("s", "u", std::string(1281, 'a'));
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().kind, OsError::Kind::too_large);
    EXPECT_EQ(store.get_password("s", "u")->size(), 1280u);  // the earlier secret stays

    // Outside the Basic Multilingual Plane a character takes two UTF-16 units.
    std::string emoji;
    // Each of the 640 characters takes two units, that is four bytes, which gives 2560 again. One
    // more letter makes 2562.
    for (int i = 0; i < 640; ++i) emoji += "\xF0\x9F\x98\x80";
    EXPECT_EQ(os::secret_size(emoji), 2560u);
    EXPECT_TRUE(store.set_password("s", "u", emoji));
    EXPECT_FALSE(store.set_password("s", "u", emoji + "a").has_value());
    // Multi-byte UTF-8 within the plane is one unit: 1280 "é" are 2560 UTF-8 bytes and fit.
    std::string accents;
    for (int i = 0; i < 1280; ++i) accents += "\xC3\xA9";
    EXPECT_TRUE(store.set_password("s", "u", accents));
}

TEST(CredentialStoreLimit, MalformedNamesAndSecretsAreRefused) {
    SimCredentialStore store;
    EXPECT_FALSE(store.set_password("", "u", "p").has_value());
    EXPECT_FALSE(store.set_password("s", "", "p").has_value());
    // The byte 0xFF never occurs in UTF-8, so this secret has no UTF-16 form whose size could be
    // measured.
    EXPECT_FALSE(store.set_password("s", "u", "\xFF").has_value());
}

}  // namespace
}  // namespace quorvane::test
