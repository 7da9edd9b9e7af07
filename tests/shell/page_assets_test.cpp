/*
 * Checks how the page's files are packed into one compressed blob and served from it by path.
 * pack_assets builds the blob in memory, AssetBlob reads its table, and PageAssets picks an entry
 * for a path and returns its unpacked bytes with a status and content type. The spans handed over
 * only borrow the packed string, so the tests keep that string alive while the objects are in use.
 */
#include "shell/src/assets/page_assets.h"

#include <gtest/gtest.h>

namespace tamsel::shell::assets {
namespace {

std::span<const unsigned char> bytes_of(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// A page like the build's: an HTML shell, a script, a style sheet, a font, an icon.
class PageAssetsTest : public ::testing::Test {
 protected:
  const std::string html = "<!doctype html><div id=\"root\"></div>";
  // Repeated letters compress well, which the size check below relies on: 20014 bytes must pack
  // into fewer than 2001.
  const std::string script = std::string(20000, 'j') + "console.log(1)";
  // The font's length is given because its first byte is NUL, which would end a plain C string at
  // once.
  std::string blob = pack_assets({{"/index.html", html},
                                  {"/assets/index-abc.js", script},
                                  {"/assets/index-abc.css", "body{}"},
                                  {"/assets/fonts/exo2.woff2", std::string("\0\1\2", 3)},
                                  {"/favicon.svg", "<svg/>"},
                                  {"/empty.txt", ""}},
                                 5);
  // Members are built in order of declaration, so blob must stand above this one, and html and
  // script above blob.
  PageAssets page{bytes_of(blob)};
};

struct ServeCase {
  const char* name;
  const char* path;
  const char* key;  // the file that answers
  const char* content_type;
};
// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ServeCase& c, std::ostream* os) { *os << c.name; }

class Serve : public PageAssetsTest, public ::testing::WithParamInterface<ServeCase> {};

TEST_P(Serve, AnswersTheFileWithItsType) {
  const auto& c = GetParam();
  ServedAsset got = page.serve(c.path);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.content_type, c.content_type);
  // Looked up under key, not path: for /positions this is the entry of /index.html, whose bytes
  // must come back.
  const AssetBlob::Entry* entry = page.blob().find(c.key);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(got.bytes, AssetBlob::unpack(*entry));
}

// A query is cut off before the lookup, and a path with no file answers the index page with 200,
// so that reloading a page route still loads the page. That holds for a missing script too, which
// then comes back as HTML.
INSTANTIATE_TEST_SUITE_P(
    Cases, Serve,
    ::testing::Values(
        ServeCase{"root", "/", "/index.html", "text/html; charset=utf-8"},
        ServeCase{"empty_path", "", "/index.html", "text/html; charset=utf-8"},
        ServeCase{"index", "/index.html", "/index.html", "text/html; charset=utf-8"},
        ServeCase{"script", "/assets/index-abc.js", "/assets/index-abc.js",
                  "text/javascript; charset=utf-8"},
        ServeCase{"style", "/assets/index-abc.css", "/assets/index-abc.css",
                  "text/css; charset=utf-8"},
        ServeCase{"font", "/assets/fonts/exo2.woff2", "/assets/fonts/exo2.woff2", "font/woff2"},
        ServeCase{"icon_with_query", "/favicon.svg?v=2", "/favicon.svg", "image/svg+xml"},
        ServeCase{"empty_file", "/empty.txt", "/empty.txt", "text/plain; charset=utf-8"},
        ServeCase{"page_route_reload", "/positions", "/index.html", "text/html; charset=utf-8"},
        ServeCase{"deep_route", "/intel/AAPL#chart", "/index.html", "text/html; charset=utf-8"},
        ServeCase{"unknown_asset", "/assets/gone.js", "/index.html", "text/html; charset=utf-8"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(PageAssetsTest, FilesRoundTripThroughCompression) {
  EXPECT_EQ(page.serve("/assets/index-abc.js").bytes, script);
  EXPECT_EQ(page.serve("/").bytes, html);
  EXPECT_EQ(page.blob().entries().size(), 6u);
  // Stored compressed, not as they are.
  EXPECT_LT(page.blob().find("/assets/index-abc.js")->packed.size(), script.size() / 10);
}

TEST(PageAssetsWithoutIndex, UnknownPathsAre404) {
  std::string blob = pack_assets({{"/a.js", "x"}});
  PageAssets page(bytes_of(blob));
  EXPECT_EQ(page.serve("/a.js").status, 200);
  // With no /index.html in the blob there is nothing to fall back on.
  EXPECT_EQ(page.serve("/").status, 404);
}

TEST(AssetBlobErrors, ABlobThatIsNotOneIsRefused) {
  std::string good = pack_assets({{"/index.html", "hello"}});
  EXPECT_THROW(AssetBlob(bytes_of(std::string("XXXX") + good.substr(4))), std::runtime_error);
  for (std::size_t cut : {std::size_t{0}, std::size_t{6}, std::size_t{14}, good.size() - 3}) {
    std::string truncated = good.substr(0, cut);
    EXPECT_THROW(AssetBlob{bytes_of(truncated)}, std::runtime_error) << cut;
  }
}

TEST(AssetBlobErrors, BytesThatDoNotDecompressAreRefused) {
  std::string blob = pack_assets({{"/index.html", std::string(1000, 'a')}});
  // Flips bits near the end and keeps the length, so the table can still be read and the damage
  // shows only when the entry is unpacked.
  blob[blob.size() - 2] ^= 0x5A;
  AssetBlob table(bytes_of(blob));
  EXPECT_THROW(AssetBlob::unpack(*table.find("/index.html")), std::runtime_error);
}

TEST(ContentTypes, ByExtension) {
  EXPECT_EQ(content_type_for("/a/b.png"), "image/png");
  EXPECT_EQ(content_type_for("/x.json"), "application/json");
  EXPECT_EQ(content_type_for("/noext"), "application/octet-stream");
  // The dot belongs to the folder, so it starts no extension.
  EXPECT_EQ(content_type_for("/dir.d/noext"), "application/octet-stream");
  EXPECT_EQ(content_type_for("/a.unknown"), "application/octet-stream");
}

}  // namespace
}  // namespace tamsel::shell::assets
