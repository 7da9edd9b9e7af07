// The credential store over an in-memory secret store.
#include "sidecar/Team/keychain.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/memory_secret_store.h"
#include "common/secret_blob.h"

namespace tamsel::keychain {
namespace {

namespace fs = std::filesystem;

// Clears every credential variable for the test's life (a developer's own environment must not
// leak into lookups) and restores them afterwards.
class ScopedEnvironment {
 public:
  ScopedEnvironment() {
    // Clearing goes through unset, which records the old value before removing the variable.
    for (std::string_view key : LEGACY_KEYS) unset(std::string(key));
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      // An empty optional means that the variable did not exist before. It is removed again rather
      // than set to empty text, which is a different state.
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  void set(const std::string& name, const std::string& value) {
    // Recording has to come before the change, or the destructor would restore the test's own
    // value.
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
  }

 private:
  void remember(const std::string& name) {
    // Only the first value seen is the original. If API_KEY was "abc", the constructor saves
    // "abc"; a later set to "env" finds the entry and leaves it, so "abc" is what comes back.
    if (saved_.count(name) != 0) return;
    const char* value = std::getenv(name.c_str());
    // The text is copied at once, because the pointer from getenv may become invalid when the
    // environment changes.
    saved_[name] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// Collects what the module logs, through a logger registered under its name.
class LogCapture {
 public:
  LogCapture() {
    // spdlog throws when a name is registered twice, so a logger already held under this name has
    // to go first.
    spdlog::drop("Team.keychain");
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
    auto logger = std::make_shared<spdlog::logger>("Team.keychain", sink);
    // Only level and message are kept. Without a timestamp the tests can compare the complete log
    // text, as in "warning keychain: ...".
    logger->set_pattern("%l %v");
    spdlog::register_logger(logger);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  // The sink holds a reference to out_, so the logger leaves the registry before the stream is
  // destroyed.
  ~LogCapture() { spdlog::drop("Team.keychain"); }

  std::string text() const { return out_.str(); }

 private:
  std::ostringstream out_;
};

// Owns one directory for its lifetime. Copying is disabled because two owners would both delete
// the same folder.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "keychain_test.XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and
    // afterwards pattern holds the real name.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    // The error_code overload reports a failed removal instead of throwing, since an exception
    // leaving a destructor would end the program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }

  fs::path write(const std::string& name, const std::string& text) const {
    const fs::path file = path_ / name;
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // its path is returned.
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

const std::string kService(SERVICE);
const std::string kBlob(BLOB_KEY);

// Gives each test an empty store, cleared credential variables and a captured log. The members are
// built before SetUp runs, so the environment and logger are already in place when the store is
// installed.
class KeychainTest : public ::testing::Test {
 protected:
  void SetUp() override { fresh_store(); }
  // Never leave the real Secret Service behind for a later test.
  void TearDown() override { use_secret_store(std::make_unique<MemorySecretStore>()); }

  // A new in-memory store and an unloaded cache, as at process start.
  MemorySecretStore& fresh_store() {
    auto store = std::make_unique<MemorySecretStore>();
    // The raw pointer is taken before ownership moves to the module. It stays valid only until
    // another store is installed, as TearDown does.
    memory_ = store.get();
    use_secret_store(std::move(store));
    return *memory_;
  }

  // Writes straight into the store, past the module's cache. The module notices the text only if
  // it has not loaded the item yet, or after reset_cache.
  void put_item(const std::string& text) { memory_->put(kService, kBlob, text); }
  // Reads past the module and also past override_reads, which lets tests inspect the stored text
  // while the module's own reads are being refused.
  std::optional<std::string> item_text() const { return memory_->get(kService, kBlob); }
  SecretMap item() const {
    // A missing item and an undecodable one both give an empty map here; tests that must tell them
    // apart use item_text.
    auto text = item_text();
    if (!text) return {};
    auto decoded = decode_secret_blob(*text);
    return decoded.secrets.value_or(SecretMap{});
  }

  ScopedEnvironment env_;
  LogCapture log_;
  TempDir dir_;
  MemorySecretStore* memory_ = nullptr;  // owned by the module
};

// --- Lookups -------------------------------------------------------------------------------

struct LookupCase {
  const char* name;
  // In this and the next two fields an empty optional leaves the source out altogether, which is
  // not the same as a source holding blank text.
  std::optional<std::string> item;  // the item's text
  std::optional<std::string> env;   // TRADIER_TOKEN in the environment
  std::optional<std::string> file;  // the env file's text
  std::string expected;
};
// Names the case in test listings instead of dumping its bytes.
void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class LookupTest : public KeychainTest, public ::testing::WithParamInterface<LookupCase> {};

// The order is stored item, environment, file, and a value that is empty after trimming counts as
// absent. In BlankEnvFallsToFile the environment holds three spaces, which trim to nothing, so the
// file's line supplies "file".
TEST_P(LookupTest, FirstNonEmptySourceWins) {
  const LookupCase& c = GetParam();
  // The item must be in the store before the first lookup, because that lookup loads the cache.
  if (c.item) put_item(*c.item);
  if (c.env) env_.set("TRADIER_TOKEN", *c.env);
  std::optional<fs::path> file;
  if (c.file) file = dir_.write(".env", *c.file);
  EXPECT_EQ(get_credential("TRADIER_TOKEN", file), c.expected);
}

// The file cases fix the line rules. Blanks before the key are ignored, but the key must be
// followed directly by "=", so "TRADIER_TOKEN =y" does not match. A matching line with an empty
// value is passed over, so three lines with values "", "   " and "second" give "second".
INSTANTIATE_TEST_SUITE_P(
    Sources, LookupTest,
    ::testing::Values(
        LookupCase{"ItemBeforeEnvAndFile", R"({"TRADIER_TOKEN": "item"})", "env",
                   "TRADIER_TOKEN=file\n", "item"},
        LookupCase{"ItemValueTrimmed", R"({"TRADIER_TOKEN": "  item \t"})", {}, {}, "item"},
        LookupCase{"EmptyItemValueFallsToEnv", R"({"TRADIER_TOKEN": ""})", "env", {}, "env"},
        LookupCase{"BlankItemValueFallsToEnv", R"({"TRADIER_TOKEN": "   "})", "env", {}, "env"},
        LookupCase{"NullMemberFallsToEnv", R"({"TRADIER_TOKEN": null})", "env", {}, "env"},
        LookupCase{"NumberMemberBecomesText", R"({"TRADIER_TOKEN": 42})", {}, {}, "42"},
        LookupCase{"CompactItemRead", R"({"API_KEY":"a","TRADIER_TOKEN":"item"})", {}, {},
                   "item"},
        LookupCase{"BlanksAroundItemText", " \n{\"TRADIER_TOKEN\": \"item\"}\n ", {}, {},
                   "item"},
        LookupCase{"EnvTrimmed", {}, "  env \n", {}, "env"},
        LookupCase{"BlankEnvFallsToFile", {}, "   ", "TRADIER_TOKEN=file\n", "file"},
        LookupCase{"FileLineTrimmed", {}, {}, "   TRADIER_TOKEN=file  \n", "file"},
        LookupCase{"FileValueTrimmed", {}, {}, "TRADIER_TOKEN=  file  \n", "file"},
        LookupCase{"FileCarriageReturnDropped", {}, {}, "TRADIER_TOKEN=file\r\n", "file"},
        LookupCase{"EmptyFileValueSkippedForLaterLine", {}, {},
                   "TRADIER_TOKEN=\nTRADIER_TOKEN=   \nTRADIER_TOKEN=second\n", "second"},
        LookupCase{"FirstMatchingLineWins", {}, {}, "TRADIER_TOKEN=one\nTRADIER_TOKEN=two\n",
                   "one"},
        LookupCase{"OtherKeysDoNotMatch", {}, {},
                   "TRADIER_TOKEN_OLD=x\nTRADIER_TOKEN =y\n# TRADIER_TOKEN=z\n", ""},
        LookupCase{"FileWithoutFinalNewline", {}, {}, "A=1\nTRADIER_TOKEN=last", "last"},
        LookupCase{"NothingAnywhere", {}, {}, {}, ""},
        LookupCase{"UnparsableItemFallsToEnv", "not json", "env", {}, "env"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(KeychainTest, MissingEnvFileGivesEmptyText) {
  // A path that leads nowhere is treated like a file without the key and raises no error.
  EXPECT_EQ(get_credential("TRADIER_TOKEN", dir_.path() / "no-such-file"), "");
}

TEST_F(KeychainTest, ItemIsReadOncePerProcess) {
  put_item(R"({"API_KEY": "k"})");
  EXPECT_EQ(get_credential("API_KEY"), "k");
  // The store changes behind the module's back, and the old value must still be served from the
  // cache.
  put_item(R"({"API_KEY": "changed by another program"})");
  EXPECT_EQ(get_credential("API_KEY"), "k");
  // A key that the item lacks is answered from the cache as well, so the read count below stays at
  // 1.
  EXPECT_EQ(get_credential("FINNHUB_API_KEY"), "");
  EXPECT_EQ(memory_->reads(), 1);

  // Dropping the cache is what makes the next lookup go back to the store.
  reset_cache();
  EXPECT_EQ(get_credential("API_KEY"), "changed by another program");
}

// --- A missing item and the legacy items ---------------------------------------------------

TEST_F(KeychainTest, NoItemAnywhereThenFirstSetCreatesItemWithOneKey) {
  EXPECT_EQ(get_credential("API_KEY"), "");
  EXPECT_EQ(memory_->writes(), 0) << "nothing to migrate, so nothing is written";

  set_credential("API_KEY", "k1");
  // The text is compared exactly, including the space after the colon, so a change in the written
  // format shows up here.
  EXPECT_EQ(item_text(), R"({"API_KEY": "k1"})");
  EXPECT_EQ(get_credential("API_KEY"), "k1");
}

TEST_F(KeychainTest, LegacyItemsFillMissingItemAndStay) {
  memory_->put(kService, "TRADIER_TOKEN", "  tok  ");
  memory_->put(kService, "API_KEY", "key");
  memory_->put(kService, "FINNHUB_API_KEY", "   ");  // blank: not migrated
  memory_->put(kService, "SOMETHING_ELSE", "x");     // not a legacy key

  EXPECT_EQ(get_credential("TRADIER_TOKEN"), "tok");
  // The new item holds trimmed values in key order, although the old items were stored in another
  // order. The blank one and the unknown key are missing from it.
  EXPECT_EQ(item_text(), R"({"API_KEY": "key", "TRADIER_TOKEN": "tok"})");
  // The old item keeps its surrounding blanks, which shows that migration copies it and does not
  // rewrite it.
  EXPECT_EQ(memory_->get(kService, "TRADIER_TOKEN"), "  tok  ");
  EXPECT_EQ(memory_->get(kService, "API_KEY"), "key");
  EXPECT_EQ(memory_->writes(), 1);
}

TEST_F(KeychainTest, LegacyValuesServedWhenMigratedWriteFails) {
  memory_->put(kService, "API_KEY", "key");
  memory_->override_writes(WriteOutcome::failed, "disk full");

  EXPECT_EQ(get_credential("API_KEY"), "key");
  // The lookup still returned "key", so the migrated values are served from memory even though the
  // combined item was never created.
  EXPECT_FALSE(item_text().has_value());
  EXPECT_NE(log_.text().find("warning keychain: failed to write migrated blob: disk full"),
            std::string::npos)
      << log_.text();
}

// --- An item that cannot be parsed ---------------------------------------------------------

struct BadItemCase {
  const char* name;
  std::string text;
  // The exact phrase expected between the parentheses of the log line.
  std::string reason;
};
void PrintTo(const BadItemCase& c, std::ostream* os) { *os << c.name; }

class BadItemTest : public KeychainTest, public ::testing::WithParamInterface<BadItemCase> {};

TEST_P(BadItemTest, CountsAsEmptyAndIsLoggedWithoutItsText) {
  put_item(GetParam().text);
  // Getting this value back shows that the damaged item counted as empty and did not stop the
  // lookup.
  env_.set("API_KEY", "from-env");

  EXPECT_EQ(get_credential("API_KEY"), "from-env");
  // Equality with the whole log proves two things: there is exactly one message, and nothing from
  // the item's text is quoted in it.
  EXPECT_EQ(log_.text(), "warning keychain: Tamsel/secrets blob failed to parse (" +
                             GetParam().reason + ") — treating as empty\n");

  // An item that was read but cannot be parsed may be overwritten, and the new item starts from an
  // empty object. This differs from a store that cannot be read, where a write is refused.
  set_credential("TRADIER_TOKEN", "t");
  EXPECT_EQ(item_text(), R"({"TRADIER_TOKEN": "t"})");
}

INSTANTIATE_TEST_SUITE_P(
    Texts, BadItemTest,
    ::testing::Values(BadItemCase{"NotJson", "API_KEY=sk-live-SECRET", "not valid JSON"},
                      BadItemCase{"TruncatedJson", R"({"API_KEY": "sk-live-SECRET)",
                                  "not valid JSON"},
                      BadItemCase{"Array", R"(["sk-live-SECRET"])", "not a JSON object"},
                      BadItemCase{"String", R"("sk-live-SECRET")", "not a JSON object"},
                      BadItemCase{"Empty", "  ", "empty text"}),
    [](const auto& test) { return std::string(test.param.name); });

// --- Refused and failed reads --------------------------------------------------------------

TEST_F(KeychainTest, RefusedReadIsLoggedAndLookupsFallBack) {
  put_item(R"({"API_KEY": "stored"})");
  // A refused read does not mean that the item is missing, so this older item must not be used to
  // fill the gap.
  memory_->put(kService, "TRADIER_TOKEN", "legacy");
  memory_->override_reads(ReadOutcome::refused, "locked collection");
  env_.set("API_KEY", "env");

  EXPECT_EQ(get_credential("API_KEY"), "env");
  EXPECT_EQ(get_credential("TRADIER_TOKEN"), "") << "no legacy item is read";
  EXPECT_TRUE(access_denied());
  // Two lookups have run by now, so a single read means that the refusal was remembered.
  EXPECT_EQ(memory_->reads(), 1) << "lookups do not retry the read";
  EXPECT_EQ(memory_->writes(), 0);
  EXPECT_EQ(log_.text(),
            "error keychain: access to Tamsel/secrets denied (locked collection). macOS likely "
            "revoked Tamsel's Keychain permission — this commonly happens after an OS update. "
            "Fix: open Keychain Access, find the 'secrets' entry under service 'Tamsel', and "
            "re-approve Tamsel under its Access Control tab (or delete the entry and re-enter "
            "credentials in Settings → Connections to recreate it).\n");
}

TEST_F(KeychainTest, FailedReadIsNotAnAccessRefusal) {
  memory_->override_reads(ReadOutcome::failed, "no Secret Service");
  env_.set("API_KEY", "env");

  EXPECT_EQ(get_credential("API_KEY"), "env");
  // Only an explicit refusal raises this flag; a general failure falls back in the same way but
  // leaves it down.
  EXPECT_FALSE(access_denied());
  EXPECT_EQ(log_.text(),
            "error keychain: unexpected error reading Tamsel/secrets: no Secret Service\n");
}

// A headless start (no session bus): the fallbacks serve, and the log says so once, as a
// warning, however often the store is asked.
TEST_F(KeychainTest, NoStoreAtAllIsOneWarningAndTheFallbacksServe) {
  memory_->override_reads(ReadOutcome::unavailable, "Cannot autolaunch D-Bus without X11 $DISPLAY");
  const fs::path secrets = dir_.write("secrets.env", "API_KEY=from-file\n");

  EXPECT_EQ(get_credential("API_KEY", secrets), "from-file");
  // Unlike lookups, a write has no fallback, so the caller must learn that nothing was saved.
  EXPECT_THROW(set_credential("API_KEY", "new"), KeychainError);
  EXPECT_FALSE(delete_credentials({"API_KEY"}));
  EXPECT_EQ(get_credential("API_KEY", secrets), "from-file");
  EXPECT_FALSE(access_denied());
  EXPECT_EQ(memory_->writes(), 0);
  // Four operations have met the missing store, and the exact comparison allows for just one line
  // about it.
  EXPECT_EQ(log_.text(),
            "warning keychain: credential store unavailable (Cannot autolaunch D-Bus without X11 "
            "$DISPLAY); using the fallback (secrets.env and the environment)\n");
}

struct UnreadableCase {
  const char* name;
  ReadOutcome outcome;
  const char* says;  // in the error of a refused write
};
void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }

class UnreadableTest : public KeychainTest, public ::testing::WithParamInterface<UnreadableCase> {};

// The stored item must survive an unreadable store: writing the cached (empty) object over it
// would lose every key.
TEST_P(UnreadableTest, SetFailsWithoutWritingUntilReadSucceeds) {
  const std::string stored = R"({"API_KEY": "k", "FINNHUB_API_KEY": "f"})";
  put_item(stored);
  memory_->override_reads(GetParam().outcome);
  // This lookup leaves an empty cache behind, which is the dangerous starting point for the write
  // that follows.
  EXPECT_EQ(get_credential("API_KEY"), "");

  try {
    set_credentials({{"TRADIER_TOKEN", "tok-SECRET"}});
    // FAIL leaves the test body at once, so the counts below are not checked after an unexpected
    // success.
    FAIL() << "set_credentials succeeded";
  } catch (const KeychainError& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("Tamsel/secrets"), std::string::npos) << message;
    EXPECT_NE(message.find(GetParam().says), std::string::npos) << message;
    EXPECT_NE(message.find("nothing was stored"), std::string::npos) << message;
    // The rejected value must not appear in the message, since error texts can end up in logs.
    EXPECT_EQ(message.find("tok-SECRET"), std::string::npos) << message;
  }
  // The lookup made the first read and the write attempt the second. A write does not rely on the
  // remembered failure.
  EXPECT_EQ(memory_->reads(), 2) << "the write reads the item afresh";
  EXPECT_EQ(memory_->writes(), 0);
  EXPECT_EQ(item_text(), stored);

  EXPECT_FALSE(delete_credentials({"API_KEY"})) << "an unread item may still hold the key";
  EXPECT_EQ(memory_->writes(), 0);
  EXPECT_EQ(item_text(), stored);

  memory_->override_reads(std::nullopt);  // access granted again
  set_credentials({{"TRADIER_TOKEN", "tok"}});
  EXPECT_FALSE(access_denied());
  // Both stored keys are still present beside the new one, so the update was merged into the
  // freshly read item and not into the empty cache.
  EXPECT_EQ(item_text(), R"({"API_KEY": "k", "FINNHUB_API_KEY": "f", "TRADIER_TOKEN": "tok"})");
  EXPECT_EQ(get_credential("API_KEY"), "k") << "the fresh read filled the cache";
}

// Refused and failed reads share one wording in the write error, while an unavailable store has
// its own.
INSTANTIATE_TEST_SUITE_P(Outcomes, UnreadableTest,
                         ::testing::Values(UnreadableCase{"Refused", ReadOutcome::refused,
                                                          "refused"},
                                           UnreadableCase{"Failed", ReadOutcome::failed,
                                                          "refused"},
                                           UnreadableCase{"NoStore", ReadOutcome::unavailable,
                                                          "No credential store is available"}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(KeychainTest, FreshReadOfMissingItemFillsFromLegacy) {
  memory_->put(kService, "API_KEY", "legacy-key");
  // The first read is refused, so at this point the module cannot know that there is no combined
  // item.
  memory_->override_reads(ReadOutcome::refused);
  EXPECT_EQ(get_credential("API_KEY"), "");

  memory_->override_reads(std::nullopt);
  set_credential("TRADIER_TOKEN", "tok");
  // The write read again, found no item, and collected the older one before adding its own key.
  // Starting from the empty cache would have stored TRADIER_TOKEN alone.
  EXPECT_EQ(item_text(), R"({"API_KEY": "legacy-key", "TRADIER_TOKEN": "tok"})");
}

// --- Writes --------------------------------------------------------------------------------

TEST_F(KeychainTest, SetMergesIntoStoredObject) {
  put_item(R"({"API_KEY": "k", "FINNHUB_API_KEY": "f"})");
  set_credentials({{"TASTYTRADE_CLIENT_ID", "id"},
                   {"TASTYTRADE_CLIENT_SECRET", "secret"},
                   {"TASTYTRADE_REFRESH_TOKEN", "refresh"}});

  // The decoded map is compared here, so this test depends on content and not on spacing or key
  // order.
  EXPECT_EQ(item(), (SecretMap{{"API_KEY", "k"},
                               {"FINNHUB_API_KEY", "f"},
                               {"TASTYTRADE_CLIENT_ID", "id"},
                               {"TASTYTRADE_CLIENT_SECRET", "secret"},
                               {"TASTYTRADE_REFRESH_TOKEN", "refresh"}}));
  EXPECT_EQ(memory_->writes(), 1) << "one write for the whole batch";
  EXPECT_EQ(get_credential("TASTYTRADE_REFRESH_TOKEN"), "refresh");
}

TEST_F(KeychainTest, SetReplacesExistingKeyAndWritesSpacedSortedText) {
  // The stored text is compact and unsorted on purpose; changing one key rewrites the whole item
  // in the module's own format.
  put_item(R"({"TRADIER_TOKEN":"old","API_KEY":"k"})");
  set_credential("TRADIER_TOKEN", "new");
  EXPECT_EQ(item_text(), R"({"API_KEY": "k", "TRADIER_TOKEN": "new"})");
}

TEST_F(KeychainTest, EmptyUpdateTouchesNothing) {
  set_credentials({});
  // An empty batch returns before the store is even read.
  EXPECT_EQ(memory_->reads(), 0);
  EXPECT_EQ(memory_->writes(), 0);
}

TEST_F(KeychainTest, FailedWriteReachesCallerAndKeepsCache) {
  put_item(R"({"API_KEY": "k"})");
  memory_->override_writes(WriteOutcome::refused, "collection is locked");

  try {
    set_credential("API_KEY", "new-SECRET");
    FAIL() << "set_credential succeeded";
  } catch (const KeychainError& e) {
    // The store's own explanation reaches the caller unchanged.
    EXPECT_STREQ(e.what(), "collection is locked");
  }
  // The cache may take the new value only after a successful write. Otherwise lookups would return
  // something that is gone after a restart.
  EXPECT_EQ(get_credential("API_KEY"), "k");
  EXPECT_EQ(item_text(), R"({"API_KEY": "k"})");
}

TEST_F(KeychainTest, ValueThatIsNotUtf8IsRefusedWithoutQuotingIt) {
  put_item(R"({"API_KEY": "k"})");
  try {
    // The bytes FF and FE never occur in UTF-8, so this value cannot be put into JSON text. The
    // readable "abc" in front is what the check below searches the message for.
    set_credential("TRADIER_TOKEN", "abc\xff\xfe");
    FAIL() << "set_credential succeeded";
  } catch (const KeychainError& e) {
    EXPECT_EQ(std::string(e.what()).find("abc"), std::string::npos) << e.what();
  }
  EXPECT_EQ(memory_->writes(), 0);
  // The refused value must not linger in the cache either.
  EXPECT_EQ(get_credential("TRADIER_TOKEN"), "");
}

TEST_F(KeychainTest, DeleteRemovesOnlyGivenKeys) {
  put_item(R"({"ALPACA_API_KEY_ID": "id", "ALPACA_API_SECRET": "s", "API_KEY": "k"})");
  // ALPACA_ENV is not in the item; asking for an absent key along with present ones is no error.
  delete_credentials({"ALPACA_API_KEY_ID", "ALPACA_API_SECRET", "ALPACA_ENV"});

  EXPECT_EQ(item_text(), R"({"API_KEY": "k"})");
  EXPECT_EQ(get_credential("ALPACA_API_KEY_ID"), "");
  EXPECT_EQ(get_credential("API_KEY"), "k");
}

TEST_F(KeychainTest, DeleteOfKeysNotStoredDoesNotWrite) {
  put_item(R"({"API_KEY": "k"})");
  EXPECT_EQ(get_credential("API_KEY"), "k");
  EXPECT_TRUE(delete_credentials({"ALPACA_API_KEY_ID", "ALPACA_ENV"})) << "nothing to remove";
  EXPECT_TRUE(delete_credentials({}));
  // The lookup made the only read. Both deletes were decided from the cache, and with nothing to
  // remove they count as successful.
  EXPECT_EQ(memory_->reads(), 1);
  EXPECT_EQ(memory_->writes(), 0);
}

TEST_F(KeychainTest, FailedDeleteIsLoggedNotThrown) {
  put_item(R"({"TASTYTRADE_ENV": "sandbox", "TASTYTRADE_CLIENT_ID": "id-SECRET", "API_KEY": "k"})");
  memory_->override_writes(WriteOutcome::failed, "bus gone");

  // Starting from true means that a call which throws, and so never assigns, also fails the check
  // below.
  bool removed = true;
  EXPECT_NO_THROW(removed =
                      delete_credentials({"TASTYTRADE_ENV", "TASTYTRADE_CLIENT_ID", "ALPACA_ENV"}));
  EXPECT_FALSE(removed);
  // The message lists only the keys that were really stored, in sorted order. ALPACA_ENV was asked
  // for but is left out, and no values are shown.
  EXPECT_EQ(log_.text(),
            "warning keychain: batched delete of ['TASTYTRADE_CLIENT_ID', 'TASTYTRADE_ENV'] "
            "failed: bus gone\n");
  EXPECT_EQ(get_credential("TASTYTRADE_CLIENT_ID"), "id-SECRET") << "cache unchanged";
}

// --- Concurrency ---------------------------------------------------------------------------

// Every read-modify-write runs under the lock, so concurrent writers never drop each other's keys.
TEST_F(KeychainTest, ConcurrentSetsKeepEveryKey) {
  constexpr int kThreads = 8;
  constexpr int kKeysPerThread = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value, because the loop variable goes on changing while the
    // threads run.
    threads.emplace_back([t] {
      for (int k = 0; k < kKeysPerThread; ++k) {
        // Each thread writes keys of its own, so no write can legitimately replace another and
        // every missing key is a lost update.
        set_credential("KEY_" + std::to_string(t) + "_" + std::to_string(k), "v");
        (void)get_credential("API_KEY");
      }
    });
  }
  // All writers must have finished before the item is inspected, since item() reads the store
  // without going through the module.
  for (auto& thread : threads) thread.join();
  // Eight threads with twenty keys each make 160 entries; a smaller number means that one writer
  // overwrote another's merge.
  EXPECT_EQ(item().size(), static_cast<size_t>(kThreads * kKeysPerThread));
}

}  // namespace
}  // namespace tamsel::keychain
