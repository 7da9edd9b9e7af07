/*
 * Runs the API key lookup against tables of stored items and file texts, and compares the key it
 * finds. One table sets up a memory secret store and a secrets.env file for each row and asks
 * find_api_key, which has to prefer the JSON blob, then the single item, then the file. The other
 * table gives file texts straight to load_api_key_from_secrets_env and so fixes the line format by
 * itself. Each test builds its own store and folder, so rows share no state and can run in any
 * order.
 */
#include "shell/src/api_key_sources.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/memory_secret_store.h"
#include "tests/fakes/temp_dir.h"

namespace tamsel::shell {
namespace {

using tamsel::test::TempDir;

// An unset optional means the item or file is not created at all, which is a different case from
// one that is present but empty.
struct KeyCase {
  const char* name;
  std::optional<std::string> secrets_item;  // text of account "secrets"
  std::optional<std::string> single_item;   // text of account "API_KEY"
  std::optional<std::string> secrets_env;   // the file's content
  std::optional<ReadOutcome> reads;         // forced outcome of every read
  std::string expected;
};
// Names the case in test listings instead of dumping its bytes.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class KeySources : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeySources, FirstNonEmptySourceWins) {
  const auto& c = GetParam();
  MemorySecretStore store;
  if (c.secrets_item) store.put("Tamsel", "secrets", *c.secrets_item);
  if (c.single_item) store.put("Tamsel", "API_KEY", *c.single_item);
  // Set after the puts, so the items do exist and only reading them goes wrong. The search then
  // has to move on to the file instead of giving up.
  if (c.reads) store.override_reads(c.reads);
  TempDir dir;
  auto env_file = dir / "secrets.env";
  // Binary mode keeps the bytes as written, and the unnamed stream closes at the end of this
  // statement, before the lookup opens the file.
  if (c.secrets_env) std::ofstream(env_file, std::ios::binary) << *c.secrets_env;
  EXPECT_EQ(find_api_key(store, env_file), c.expected);
}

// An empty or non-text member counts as no key: with the member "" and a single item "single-key",
// the answer is "single-key" although the file has a key too. The single item is taken whole,
// blanks included, unlike a value from the file.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeySources,
    ::testing::Values(
        KeyCase{"blob_member", R"({"API_KEY":"blob-key","TRADIER_TOKEN":"t"})", "single-key",
                "API_KEY=file-key\n", std::nullopt, "blob-key"},
        KeyCase{"spaced_blob", R"({"API_KEY": "blob-key"})", std::nullopt, std::nullopt,
                std::nullopt, "blob-key"},
        KeyCase{"empty_member_falls_to_single", R"({"API_KEY":""})", "single-key",
                "API_KEY=file-key\n", std::nullopt, "single-key"},
        KeyCase{"empty_member_and_no_single_falls_to_file", R"({"API_KEY":""})", std::nullopt,
                "API_KEY=file-key\n", std::nullopt, "file-key"},
        KeyCase{"member_not_text", R"({"API_KEY":123})", std::nullopt, "API_KEY=file-key\n",
                std::nullopt, "file-key"},
        KeyCase{"blob_not_json", "not json", "single-key", std::nullopt, std::nullopt,
                "single-key"},
        KeyCase{"blob_not_object", R"(["API_KEY"])", std::nullopt, "API_KEY=file-key",
                std::nullopt, "file-key"},
        KeyCase{"single_item_whole_text", std::nullopt, " spaced key ", std::nullopt,
                std::nullopt, " spaced key "},
        KeyCase{"store_refuses", R"({"API_KEY":"blob-key"})", "single-key", "API_KEY=file-key\n",
                ReadOutcome::refused, "file-key"},
        KeyCase{"store_unreachable", R"({"API_KEY":"blob-key"})", std::nullopt,
                "API_KEY=file-key\n", ReadOutcome::failed, "file-key"},
        KeyCase{"nothing_anywhere", std::nullopt, std::nullopt, std::nullopt, std::nullopt, ""}),
    [](const auto& row) { return std::string(row.param.name); });

struct FileCase {
  const char* name;
  std::string text;
  std::string expected;
};
// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class SecretsEnvFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(SecretsEnvFile, FirstUsableApiKeyLine) {
  TempDir dir;
  auto file = dir / "secrets.env";
  std::ofstream(file, std::ios::binary) << GetParam().text;
  EXPECT_EQ(load_api_key_from_secrets_env(file), GetParam().expected);
}

// In carriage_return_dropped the first value is just a carriage return, which trims to nothing, so
// the search goes on and finds "later". In not_utf8 the bad bytes come after a good line and still
// void the whole file.
INSTANTIATE_TEST_SUITE_P(
    Cases, SecretsEnvFile,
    ::testing::Values(
        FileCase{"plain", "API_KEY=abc\n", "abc"},
        FileCase{"no_final_line_feed", "X=1\nAPI_KEY=abc", "abc"},
        FileCase{"value_trimmed", "API_KEY=  abc \t\n", "abc"},
        FileCase{"blank_before_name_not_used", " API_KEY=first\nAPI_KEY=second\n", "second"},
        FileCase{"blank_value_skipped", "API_KEY=   \nAPI_KEY=later\n", "later"},
        FileCase{"carriage_return_dropped", "API_KEY=\r\nAPI_KEY=later\r\n", "later"},
        FileCase{"first_usable_wins", "API_KEY=one\nAPI_KEY=two\n", "one"},
        FileCase{"other_names_ignored", "API_KEYS=x\nMY_API_KEY=y\n", ""},
        FileCase{"lower_case_ignored", "api_key=x\n", ""},
        FileCase{"not_utf8", "API_KEY=abc\n\xff\xfe\n", ""},
        FileCase{"empty_file", "", ""}),
    [](const auto& row) { return std::string(row.param.name); });

// The folder exists and just the file is absent; the answer is the same empty text as for a file
// with no usable line.
TEST(SecretsEnvFile, MissingFileGivesNothing) {
  TempDir dir;
  EXPECT_EQ(load_api_key_from_secrets_env(dir / "absent.env"), "");
}

// The share folder is not created, so the path has to be worked out from the variable without
// looking at the disk.
TEST(SecretsEnvFile, FixedPlaceIsTheProgramsOwnFolder) {
  TempDir dir;
  tamsel::test::ScopedEnv data("XDG_DATA_HOME", (dir / "share").c_str());
  EXPECT_EQ(shell_secrets_env_path(), dir / "share" / "Tamsel" / "secrets.env");
}

}  // namespace
}  // namespace tamsel::shell
