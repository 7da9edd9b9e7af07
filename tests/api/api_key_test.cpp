/*
 * Checks where the API key comes from: the environment, then the stored item, then secrets.env,
 * and failing those a new key that is written down for next time. The tests plant different values
 * in these places, so the value returned tells which one was read. Each runs on its own in-memory
 * store and temporary folder.
 */
#include "sidecar/api/api_key.h"

#include "common/memory_secret_store.h"
#include "sidecar/Team/keychain.h"

#include "tests/fakes/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

using namespace tamsel;
using tamsel::ReadOutcome;
using tamsel::MemorySecretStore;
using test::ScopedEnv;
using test::TempDir;
using test::file_mode;

namespace {

// Every test runs against a store in memory, never the user's own.
class ApiKey : public ::testing::Test {
 protected:
  void SetUp() override {
    auto owned = std::make_unique<MemorySecretStore>();
    // Taken before the move, which leaves owned empty; the tests use this pointer to seed the
    // store and to inspect it.
    store_ = owned.get();
    keychain::use_secret_store(std::move(owned));
  }
  void TearDown() override { keychain::use_secret_store(nullptr); }
  MemorySecretStore* store_ = nullptr;  // owned by the keychain module
};

}  // namespace

TEST_F(ApiKey, NewKeyFormat) {
  for (int i = 0; i < 20; ++i) {
    EXPECT_THAT(api::new_api_key(), testing::MatchesRegex("[A-Za-z0-9_-]{43}"));
  }
  EXPECT_NE(api::new_api_key(), api::new_api_key());
}

TEST_F(ApiKey, EnvironmentFirstBlanksIgnored) {
  TempDir dir;
  auto file = dir / "secrets.env";
  std::ofstream(file) << "API_KEY=from-file\n";
  {
    // Surrounding blanks are trimmed from the value. The second block shows that a value of blanks
    // alone counts as unset, so the lookup goes on to the file.
    ScopedEnv e("API_KEY", "  from-env  ");
    EXPECT_EQ(api::load_or_create_api_key(file), "from-env");
  }
  {
    ScopedEnv e("API_KEY", "   ");
    EXPECT_EQ(api::load_or_create_api_key(file), "from-file");
  }
}

TEST_F(ApiKey, FileLinesFirstNonEmptyWins) {
  TempDir dir;
  ScopedEnv e("API_KEY", nullptr);
  auto file = dir / "secrets.env";
  // The second line has only blanks for a value and is passed over. The third is trimmed at both
  // ends to "second", and the search stops there, before "third".
  std::ofstream(file) << "OTHER=x\nAPI_KEY=   \n  API_KEY=second  \nAPI_KEY=third\n";
  EXPECT_EQ(api::load_or_create_api_key(file), "second");
}

TEST_F(ApiKey, CreatedOnceOwnerOnlyAndFoundAgain) {
  TempDir dir;
  ScopedEnv e("API_KEY", nullptr);
  auto file = dir / "secrets.env";
  std::string key = api::load_or_create_api_key(file);
  EXPECT_EQ(test::read_file(file), "API_KEY=" + key + "\n");
  EXPECT_EQ(file_mode(file), 0600u);
  EXPECT_EQ(api::load_or_create_api_key(file), key);
  EXPECT_EQ(test::read_file(file), "API_KEY=" + key + "\n") << "a found key is not appended again";
  // A new key goes to the store as well as the file. The comparison is on exact text, including
  // the space after the colon.
  EXPECT_EQ(store_->get("Tamsel", "secrets"), "{\"API_KEY\": \"" + key + "\"}");
}

TEST_F(ApiKey, StoredItemComesBeforeTheFile) {
  TempDir dir;
  ScopedEnv e("API_KEY", nullptr);
  auto file = dir / "secrets.env";
  std::ofstream(file) << "API_KEY=from-file\n";
  store_->put("Tamsel", "secrets", R"({"API_KEY": "from-store"})");
  EXPECT_EQ(api::load_or_create_api_key(file), "from-store");
}

TEST_F(ApiKey, RefusedStoreStillGivesAWorkingKey) {
  TempDir dir;
  ScopedEnv e("API_KEY", nullptr);
  // A refused read leaves it unknown whether an item exists, so writing at that point could
  // replace one.
  store_->override_reads(ReadOutcome::refused);
  auto file = dir / "secrets.env";
  std::string key = api::load_or_create_api_key(file);
  EXPECT_EQ(test::read_file(file), "API_KEY=" + key + "\n");
  EXPECT_EQ(store_->writes(), 0) << "a refused read never leads to a write";
  // Drops what the keychain module remembers. Reads stay refused, so the second call can get the
  // key only from the file.
  keychain::reset_cache();
  EXPECT_EQ(api::load_or_create_api_key(file), key) << "found in secrets.env next time";
}

TEST_F(ApiKey, AppendTightensLoosePermissions) {
  TempDir dir;
  auto file = dir / "secrets.env";
  std::ofstream(file) << "OTHER=1\n";
  // Sets the mode explicitly, so the starting point does not depend on the umask of whoever runs
  // the test.
  chmod(file.c_str(), 0644);
  api::append_api_key(file, "abc");
  EXPECT_EQ(file_mode(file), 0600u);
  EXPECT_EQ(test::read_file(file), "OTHER=1\nAPI_KEY=abc\n");
}

TEST_F(ApiKey, UnwritableFolderThrows) {
  EXPECT_THROW(api::append_api_key("/nonexistent-dir/secrets.env", "abc"), std::system_error);
}
