// The Secret Service backend and the credential store over it, against a real gnome-keyring.
// Run through scripts/with-keyring, which gives this program a private D-Bus session and a
// throwaway keyring; the cases that need a reachable Secret Service skip without one.
#define SECRET_API_SUBJECT_TO_CHANGE  // secret_service_encode_dbus_secret, to unlock in tests
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/secret_store.h"
#include "sidecar/Team/keychain.h"
#include "tests/fakes/sidecar_process.h"
#include "tests/fakes/temp_dir.h"

namespace tamsel {

// Outcomes by name in failure messages; static, so found by lookup in their namespace.
static void PrintTo(ReadOutcome outcome, std::ostream* os) {
  // The enumerator's value is the index, so the names must stand in the order in which ReadOutcome
  // declares its values. An enumerator added there needs a name here, or the index runs past the
  // array.
  constexpr const char* names[] = {"found", "absent", "refused", "unavailable", "failed"};
  *os << names[static_cast<int>(outcome)];
}
static void PrintTo(WriteOutcome outcome, std::ostream* os) {
  // The same rule holds for WriteOutcome. It has no "absent", since removing a missing item counts
  // as success.
  constexpr const char* names[] = {"done", "refused", "unavailable", "failed"};
  *os << names[static_cast<int>(outcome)];
}

namespace {

// --- Small handles for the test's own D-Bus and process calls ------------------------------

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct VariantUnref {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// Frees the list cells and drops the reference held on each item. An empty GList is a null
// pointer, for which unique_ptr does not call the deleter.
struct ItemListFree {
  void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListFree>;

struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableUnref>;

// Owns the GError that a GLib call may hand back, so that early returns need no cleanup.
class Error {
 public:
  Error() = default;
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  ~Error() {
    if (error_ != nullptr) g_error_free(error_);
  }
  // GLib expects the pointer to be null on entry, so an Error that has been filled must not be
  // passed again. The Keyring constructor uses one Error for two calls, but makes the second only
  // when the first has succeeded.
  GError** out() { return &error_; }
  std::string message() const { return error_ != nullptr ? error_->message : "no error"; }

 private:
  GError* error_ = nullptr;
};

// Sole owner of a descriptor; copying is deleted because two owners would close the same number
// twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }
  int get() const { return fd_; }
  // Resetting to -1 lets run_tool close a pipe end early while the destructor still runs later
  // without closing it again.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

struct ToolResult {
  // Stays -1 when the program could not be started, and is set to -1 when a signal ended it.
  int status = -1;
  std::string out;
};

// Runs a program found on PATH with `input` on its standard input; waits for it.
ToolResult run_tool(const std::vector<std::string>& args, const std::string& input = {}) {
  int in_pipe[2];
  int out_pipe[2];
  // O_CLOEXEC keeps the child from inheriting the pipe ends it does not use. If it held the write
  // end of its own input, it would never see the end of that input. The copies that dup2 makes on
  // 0 and 1 do not carry the flag and stay open.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return {};
  // Wrapped before the second pipe2 call, so that a failure there still closes this pair.
  Fd in_read(in_pipe[0]);
  Fd in_write(in_pipe[1]);
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return {};
  Fd out_read(out_pipe[0]);
  Fd out_write(out_pipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_read.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  // posix_spawnp wants non-const strings. argv points into these copies, so the vector must not
  // change or go away before the spawn.
  std::vector<std::string> copies = args;
  std::vector<char*> argv;
  for (auto& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // Returns an error number instead of setting errno; 0 means that the child was started and has
  // to be waited for.
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {};
  // The parent gives up its copies of the child's ends. With out_write still open here, the read
  // loop below would never see the end of the output.
  in_read.close();
  out_write.close();

  // write may take only a part, so each round goes on from done: after 10 of 16 bytes the next
  // call offers the last 6.
  for (size_t done = 0; done < input.size();) {
    const ssize_t n = ::write(in_write.get(), input.data() + done, input.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // Signals the end of input; a child that reads its input to the end would otherwise wait
  // forever, and so would the read loop below.
  in_write.close();
  ToolResult result;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out_read.get(), buffer, sizeof buffer)) > 0;) {
    result.out.append(buffer, static_cast<size_t>(n));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// What another program sees: secret-tool's lookup of the item.
std::optional<std::string> lookup_outside(const std::string& account) {
  ToolResult result = run_tool({"secret-tool", "lookup", "service", "Tamsel", "account", account});
  // A missing item and a tool that could not run both give nullopt. A found text comes back with
  // no newline added, so the tests can compare it whole.
  if (result.status != 0) return std::nullopt;
  return result.out;
}

using test::ScopedEnv;

// The test keyring itself, seen through libsecret directly.
class Keyring {
 public:
  Keyring() {
    Error error;
    // The open session is needed later by unlock(), which encodes the password for it. On failure
    // the members stay null and reachable() returns false.
    service_.reset(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
    if (!service_) return;
    collection_.reset(secret_collection_for_alias_sync(
        service_.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
  }

  bool reachable() const { return service_ && collection_; }

  // Items with service `Tamsel` and this account, in any collection, locked or not.
  int count(const std::string& account) {
    // Made without destroy functions, so the table only borrows its keys and values. account
    // outlives it, as the table is local to this call.
    HashTablePtr attributes(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(attributes.get(), const_cast<char*>("service"),
                        const_cast<char*>("Tamsel"));
    g_hash_table_insert(attributes.get(), const_cast<char*>("account"),
                        const_cast<char*>(account.c_str()));
    Error error;
    // The null schema leaves matching to the attributes alone, so items from other tools count
    // too. SECRET_SEARCH_ALL is needed because the search otherwise returns just the first match,
    // and a duplicate would still count as 1. A failed search gives a null list and so 0.
    ItemList items(secret_service_search_sync(service_.get(), nullptr, attributes.get(),
                                              SECRET_SEARCH_ALL, nullptr, error.out()));
    return static_cast<int>(g_list_length(items.get()));
  }

  // The Secret Service's own Lock call on the default collection.
  bool lock() {
    // A one-element list built on the stack, with no next or previous cell, so there is nothing to
    // free.
    GList objects{collection_.get(), nullptr, nullptr};
    Error error;
    // The call returns how many objects it locked, so 1 means that this one collection was locked.
    return secret_service_lock_sync(service_.get(), &objects, nullptr, nullptr, error.out()) == 1;
  }

  // Unlocks with the test password through gnome-keyring's own interface: the standard Unlock
  // call needs a prompt, which nobody answers here.
  bool unlock() {
    const char* password = std::getenv("TAMSEL_TEST_KEYRING_PASSWORD");
    if (password == nullptr) return false;
    // The length -1 tells libsecret to measure the null-terminated password itself.
    ValuePtr value(secret_value_new(password, -1, "text/plain"));
    GVariant* secret = secret_service_encode_dbus_secret(service_.get(), value.get());
    // SecretService is a GDBusProxy subclass, hence the cast. The secret was encoded for the
    // session that service_ opened, so the call goes out over that same service's connection.
    auto* proxy = reinterpret_cast<GDBusProxy*>(service_.get());
    const char* path =
        g_dbus_proxy_get_object_path(reinterpret_cast<GDBusProxy*>(collection_.get()));
    Error error;
    // In the format, o is the path of the collection to unlock, and @ takes the secret as a
    // ready-made variant instead of building it from parts. An error leaves the reply null.
    VariantPtr reply(g_dbus_connection_call_sync(
        g_dbus_proxy_get_connection(proxy), "org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
        g_variant_new("(o@(oayays))", path, secret), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        error.out()));
    return reply != nullptr;
  }

 private:
  GObjectPtr<SecretService> service_;
  GObjectPtr<SecretCollection> collection_;
};

// Locks the default collection for its life.
class LockedKeyring {
 public:
  // When locking fails locked_ stays false, so tests assert locked() before they rely on refusals.
  explicit LockedKeyring(Keyring& keyring) : keyring_(keyring) { locked_ = keyring_.lock(); }
  LockedKeyring(const LockedKeyring&) = delete;
  LockedKeyring& operator=(const LockedKeyring&) = delete;
  // Runs even when an ASSERT leaves the test body early, and before TearDown, whose clear_items
  // needs an unlocked collection to remove anything.
  ~LockedKeyring() { unlock(); }

  bool locked() const { return locked_; }
  bool unlock() {
    // Does nothing once unlocked, so an explicit unlock() followed by the destructor is fine.
    // After a failed attempt locked_ stays true and the destructor tries again.
    if (locked_) locked_ = !keyring_.unlock();
    return !locked_;
  }

 private:
  Keyring& keyring_;
  bool locked_ = false;
};

// The accounts under which these tests store items, and thus what clear_items removes. A test that
// writes under another account must add it here, or its item stays behind for the next test.
// FINNHUB_API_KEY is not listed because it is kept only inside the "secrets" item.
const std::vector<std::string> kAccounts = {"secrets", "API_KEY", "TRADIER_TOKEN"};

// Looks at one keyring from two sides: store_ is the backend under test, while keyring_ goes to
// libsecret directly to count, lock and unlock. Items are cleared both before and after each test,
// so leftovers of an interrupted run do not matter.
class SecretServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!keyring_.reachable())
      GTEST_SKIP() << "no Secret Service: run through scripts/with-keyring";
    clear_items();
  }
  void TearDown() override {
    // GoogleTest calls TearDown even when SetUp has skipped, so the check is needed again; without
    // a service the removals would fail the skipped test.
    if (keyring_.reachable()) clear_items();
    // The keychain functions share one store across the process, so the one a test installed must
    // not stay for the next.
    keychain::use_secret_store(nullptr);
  }

  void clear_items() {
    for (const auto& account : kAccounts) {
      // Relies on remove() succeeding for an item that does not exist, as most accounts are empty
      // at this point.
      ASSERT_TRUE(store_->remove("Tamsel", account).ok()) << account;
    }
  }

  Keyring keyring_;
  std::unique_ptr<SecretStore> store_ = make_secret_service_store();
};

// --- The backend ---------------------------------------------------------------------------

TEST_F(SecretServiceTest, ItemIsCreatedReplacedInPlaceAndRemoved) {
  EXPECT_EQ(store_->read("Tamsel", "secrets").outcome, ReadOutcome::absent);

  // Mixes escaped quotes, a backslash sequence that the raw string keeps as six characters, and
  // plain UTF-8 letters. The text must come back byte for byte, both through the store and through
  // secret-tool.
  const std::string first = R"({"API_KEY": "caf\u00e9 \"k\"", "B": "ünï"})";
  ASSERT_TRUE(store_->write("Tamsel", "secrets", first).ok());
  SecretRead read = store_->read("Tamsel", "secrets");
  EXPECT_EQ(read.outcome, ReadOutcome::found);
  EXPECT_EQ(read.text, first);
  EXPECT_EQ(lookup_outside("secrets"), first);

  ASSERT_TRUE(store_->write("Tamsel", "secrets", "second").ok());
  EXPECT_EQ(store_->read("Tamsel", "secrets").text, "second");
  // Reading "second" would also be possible with two items present; the count proves that the
  // first was replaced.
  EXPECT_EQ(keyring_.count("secrets"), 1);
  EXPECT_EQ(store_->read("Tamsel", "API_KEY").outcome, ReadOutcome::absent)
      << "the account tells items apart";

  ASSERT_TRUE(store_->remove("Tamsel", "secrets").ok());
  EXPECT_EQ(store_->read("Tamsel", "secrets").outcome, ReadOutcome::absent);
  EXPECT_EQ(lookup_outside("secrets"), std::nullopt);
  EXPECT_TRUE(store_->remove("Tamsel", "secrets").ok()) << "removing nothing is fine";
}

TEST_F(SecretServiceTest, ItemWrittenByAnotherToolIsReadAndUpdated) {
  // This item has a label of its own and was not created by the store, so the store must find it
  // by service and account alone. If it missed it, the write below would add a second item and the
  // count would be 2.
  ASSERT_EQ(run_tool({"secret-tool", "store", "--label=outside", "service", "Tamsel", "account",
                      "secrets"},
                     R"({"API_KEY":"k"})")
                .status,
            0);
  SecretRead read = store_->read("Tamsel", "secrets");
  EXPECT_EQ(read.outcome, ReadOutcome::found);
  EXPECT_EQ(read.text, R"({"API_KEY":"k"})");

  ASSERT_TRUE(store_->write("Tamsel", "secrets", R"({"API_KEY": "k2"})").ok());
  EXPECT_EQ(keyring_.count("secrets"), 1);
  EXPECT_EQ(lookup_outside("secrets"), R"({"API_KEY": "k2"})");
}

// A locked collection whose unlock prompt is dismissed must read as refused: reading it as
// absent would make the credential store write a new item over the stored one.
TEST_F(SecretServiceTest, LockedCollectionIsRefusedNotAbsent) {
  ASSERT_TRUE(store_->write("Tamsel", "secrets", "kept").ok());
  // Taken only after the write above, since a write to a locked collection is refused.
  LockedKeyring lock(keyring_);
  ASSERT_TRUE(lock.locked());

  const SecretRead read = store_->read("Tamsel", "secrets");
  EXPECT_EQ(read.outcome, ReadOutcome::refused);
  EXPECT_TRUE(read.text.empty());
  EXPECT_FALSE(read.error.empty());
  EXPECT_EQ(store_->write("Tamsel", "secrets", "lost").outcome, WriteOutcome::refused);
  EXPECT_EQ(store_->write("Tamsel", "API_KEY", "new").outcome, WriteOutcome::refused)
      << "no new item in a locked collection";
  EXPECT_EQ(store_->remove("Tamsel", "secrets").outcome, WriteOutcome::refused);

  // Unlocked by hand so that the next two checks can see that the refused calls changed nothing:
  // "lost" did not replace "kept", and no API_KEY item appeared.
  ASSERT_TRUE(lock.unlock());
  EXPECT_EQ(store_->read("Tamsel", "secrets").text, "kept");
  EXPECT_EQ(store_->read("Tamsel", "API_KEY").outcome, ReadOutcome::absent);
}

// --- The credential store over it ----------------------------------------------------------

TEST_F(SecretServiceTest, CredentialStoreFillsFromLegacyItemsAndMerges) {
  // Keeps an API_KEY from the surrounding environment out of the test, so that the answer below
  // has to come from the keyring.
  ScopedEnv no_key("API_KEY", nullptr);
  ASSERT_TRUE(store_->write("Tamsel", "API_KEY", "legacy-key").ok());
  // The blanks are deliberate: the merged item gets the trimmed "tok", while the legacy item keeps
  // its text as it was.
  ASSERT_TRUE(store_->write("Tamsel", "TRADIER_TOKEN", " tok ").ok());
  keychain::use_secret_store(make_secret_service_store());

  // This lookup sets off the merge. The "secrets" item does not exist before it, and afterwards it
  // holds both legacy values, though only one was asked for.
  EXPECT_EQ(keychain::get_credential("API_KEY"), "legacy-key");
  EXPECT_EQ(lookup_outside("secrets"), R"({"API_KEY": "legacy-key", "TRADIER_TOKEN": "tok"})");
  EXPECT_EQ(lookup_outside("API_KEY"), "legacy-key") << "legacy items stay";

  // Setting replaces API_KEY and adds FINNHUB_API_KEY in one call and leaves TRADIER_TOKEN alone,
  // which is why the delete below is needed to drop it.
  keychain::set_credentials({{"FINNHUB_API_KEY", "f"}, {"API_KEY", "new-key"}});
  keychain::delete_credentials({"TRADIER_TOKEN"});
  EXPECT_EQ(lookup_outside("secrets"), R"({"API_KEY": "new-key", "FINNHUB_API_KEY": "f"})");
  // Deletion touches only the merged item. The legacy item is still there, yet its value does not
  // come back into "secrets".
  EXPECT_EQ(lookup_outside("TRADIER_TOKEN"), " tok ");

  // Without the reset the value could come from memory; now it has to be read from the stored
  // item.
  keychain::reset_cache();
  EXPECT_EQ(keychain::get_credential("FINNHUB_API_KEY"), "f");
}

TEST_F(SecretServiceTest, CredentialStoreKeepsLockedItemAndMergesOnceUnlocked) {
  ScopedEnv env_key("API_KEY", "from-env");
  ASSERT_TRUE(store_->write("Tamsel", "secrets", R"({"API_KEY": "stored"})").ok());
  LockedKeyring lock(keyring_);
  ASSERT_TRUE(lock.locked());
  keychain::use_secret_store(make_secret_service_store());

  // Has to come before the access_denied() check, as it is this lookup that meets the locked item.
  // The environment still supplies a value.
  EXPECT_EQ(keychain::get_credential("API_KEY"), "from-env");
  EXPECT_TRUE(keychain::access_denied());
  // Must throw instead of writing, because the stored keys cannot be read for merging and an item
  // with just the new token would lose "stored".
  EXPECT_THROW(keychain::set_credential("TRADIER_TOKEN", "t"), keychain::KeychainError);

  ASSERT_TRUE(lock.unlock());
  EXPECT_EQ(lookup_outside("secrets"), R"({"API_KEY": "stored"})");
  // Works with no reset_cache() in between, so the earlier refusal is not remembered as an empty
  // store. The new token joins the stored key, and "from-env" is not written into the item.
  keychain::set_credential("TRADIER_TOKEN", "t");
  EXPECT_FALSE(keychain::access_denied());
  EXPECT_EQ(lookup_outside("secrets"), R"({"API_KEY": "stored", "TRADIER_TOKEN": "t"})");
}

// --- No reachable Secret Service -----------------------------------------------------------

// Runs in a fresh child process: GDBus keeps the first session bus connection of a process, so
// only a process that never connected sees the dead address.
TEST(NoSecretServiceDeathTest, EveryCallFindsNoStore) {
  // The threadsafe style executes the test program again for the child, where the fast style only
  // forks and would carry over the parent's bus connection.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Assertions failing in the child would not reach the parent, so the child prints its results as
  // one line on stderr and the parent matches that line. denied=0 keeps an unavailable service
  // apart from a refusal, while set_threw=1 shows that storing still fails loudly.
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tamsel-no-bus", 1);
        ::setenv("API_KEY", "from-env", 1);
        auto store = make_secret_service_store();
        const bool read_failed =
            store->read("Tamsel", "secrets").outcome == ReadOutcome::unavailable;
        const bool write_failed =
            store->write("Tamsel", "secrets", "x").outcome == WriteOutcome::unavailable;
        const bool remove_failed =
            store->remove("Tamsel", "secrets").outcome == WriteOutcome::unavailable;
        keychain::use_secret_store(make_secret_service_store());
        const std::string lookup = keychain::get_credential("API_KEY");
        const bool denied = keychain::access_denied();
        bool set_threw = false;
        try {
          keychain::set_credential("API_KEY", "k");
        } catch (const keychain::KeychainError&) {
          set_threw = true;
        }
        std::fprintf(stderr, "read=%d write=%d remove=%d lookup=%s denied=%d set_threw=%d\n",
                     read_failed, write_failed, remove_failed, lookup.c_str(), denied, set_threw);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "read=1 write=1 remove=1 lookup=from-env denied=0 set_threw=1");
}

// The sidecar's first start with no key anywhere keeps its new key in the item too, where
// another program (the desktop shell) finds it.
TEST(SidecarFirstStart, NewKeyLandsInTheItem) {
  test::TempDir data;
  int port = test::free_port();
  test::SidecarProcess sidecar(test::orvell_api_path(), {"--port", std::to_string(port)},
                               {{"ORVELL_DATA_DIR", data.path().string()}, {"API_KEY", ""}},
                               data.path());
  // An HTTP answer is taken as the sign that startup is done, so the item and the key file are
  // looked up only after it.
  ASSERT_TRUE(sidecar.wait_for_http(port, std::chrono::seconds(20))) << sidecar.stderr_text();
  auto item = lookup_outside("secrets");
  // Stops here when there is no item, since the last check dereferences it.
  ASSERT_TRUE(item) << "secret-tool found no item";
  std::FILE* f = std::fopen((data / "secrets.env").c_str(), "r");
  ASSERT_NE(f, nullptr);
  char line[128] = {};
  ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
  std::fclose(f);
  // Takes the 43 characters from position 8 of the first line, which leaves out the newline that
  // fgets keeps. substr throws if the line has fewer than 8 characters.
  std::string key = std::string(line).substr(8, 43);
  // The quotes on both sides make the whole value match, so a longer key that merely starts with
  // this text would not pass.
  EXPECT_NE(item->find("\"API_KEY\": \"" + key + "\""), std::string::npos) << *item;
}

}  // namespace
}  // namespace tamsel
