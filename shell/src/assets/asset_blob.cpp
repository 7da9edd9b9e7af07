/*
 * Packs files into one blob and reads such a blob back. The layout is a magic text, a format
 * number, a row count, one row per file, and then the compressed bytes of the files end to end.
 * The AssetBlob constructor checks the table and keeps entries that point into the blob, so those
 * bytes must outlive it. Looking up an entry decompresses nothing; unpack does that afresh on each
 * call. Malformed data is reported as std::runtime_error.
 */
#include "shell/src/assets/asset_blob.h"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <stdexcept>

namespace tamsel::shell::assets {

namespace {

constexpr std::string_view kMagic = "TMSA";
constexpr std::uint32_t kFormat = 1;

// Writes the lowest byte first, whatever the machine's own order: 0x01020304 becomes 04 03 02 01.
// Reader::u32 relies on this order.
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A plain cast would silently wrap a size above 4294967295 and leave rows pointing at the wrong
// bytes.
std::uint32_t checked_u32(std::size_t v) {
  if (v > UINT32_MAX) throw std::runtime_error("asset blob: file too large");
  return static_cast<std::uint32_t>(v);
}

std::string compress(const std::string& bytes, int quality) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  // The bound is 0 when it does not fit a size_t, so a guess with some headroom is used; if that
  // is too small, compression fails and throws.
  if (size == 0) size = bytes.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("asset blob: compression failed");
  }
  // `size` went in as the capacity and came back as the number of bytes written.
  out.resize(size);
  return out;
}

// Reads the blob front to back, refusing anything that points outside it.
class Reader {
 public:
  explicit Reader(std::span<const unsigned char> bytes) : bytes_(bytes) {}

  std::uint32_t u32() {
    auto b = take(4);
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
  }
  std::span<const unsigned char> take(std::size_t n) {
    // pos_ stays within the blob, so the subtraction cannot wrap, while pos_ + n could for a huge
    // n.
    if (n > bytes_.size() - pos_) throw std::runtime_error("asset blob: truncated");
    auto out = bytes_.subspan(pos_, n);
    pos_ += n;
    return out;
  }
  std::span<const unsigned char> rest() const { return bytes_.subspan(pos_); }

 private:
  std::span<const unsigned char> bytes_;
  std::size_t pos_ = 0;
};

}  // namespace

std::string pack_assets(const std::vector<SourceFile>& files, int quality) {
  // Sorts pointers so that file contents are not copied. With distinct keys, the blob does not
  // depend on the order of the input.
  std::vector<const SourceFile*> sorted;
  for (const auto& f : files) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(),
            [](const SourceFile* a, const SourceFile* b) { return a->key < b->key; });

  std::string table, data;
  table.append(kMagic);
  put_u32(table, kFormat);
  put_u32(table, checked_u32(sorted.size()));
  for (const SourceFile* f : sorted) {
    std::string packed = compress(f->bytes, quality);
    put_u32(table, checked_u32(f->key.size()));
    table.append(f->key);
    put_u32(table, checked_u32(f->bytes.size()));
    // The offset counts from the start of the data section, not of the blob. If the first file
    // packs to 120 bytes, its offset is 0 and the second's is 120. The table can therefore be
    // written before its own length is known.
    put_u32(table, checked_u32(data.size()));
    put_u32(table, checked_u32(packed.size()));
    data += packed;
  }
  return table + data;
}

AssetBlob::AssetBlob(std::span<const unsigned char> blob) {
  Reader r(blob);
  auto magic = r.take(kMagic.size());
  if (!std::equal(magic.begin(), magic.end(), kMagic.begin()) || r.u32() != kFormat) {
    throw std::runtime_error("asset blob: not an asset blob");
  }
  std::uint32_t count = r.u32();
  struct Row {
    std::string key;
    std::uint32_t size, offset, length;
  };
  std::vector<Row> rows;
  // Rows are collected first because the data section starts only after the last one; their
  // offsets cannot be checked until then.
  for (std::uint32_t i = 0; i < count; ++i) {
    Row row;
    auto key = r.take(r.u32());
    row.key.assign(key.begin(), key.end());
    row.size = r.u32();
    row.offset = r.u32();
    row.length = r.u32();
    rows.push_back(std::move(row));
  }
  auto data = r.rest();
  for (auto& row : rows) {
    // The offset is tested first so that the subtraction cannot wrap. With 100 data bytes, offset
    // 90 and length 20, 20 > 10 refuses the row.
    if (row.offset > data.size() || row.length > data.size() - row.offset) {
      throw std::runtime_error("asset blob: entry outside the blob");
    }
    entries_.push_back({std::move(row.key), row.size, data.subspan(row.offset, row.length)});
  }
  // find searches by halves and needs this order, so it is established here and not taken on trust
  // from the blob.
  std::sort(entries_.begin(), entries_.end(),
            [](const Entry& a, const Entry& b) { return a.key < b.key; });
}

const AssetBlob::Entry* AssetBlob::find(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Entry& e, std::string_view k) { return e.key < k; });
  // lower_bound may stop at the next larger key or at the end, hence both tests. The returned
  // pointer refers into entries_ and is valid only as long as this AssetBlob keeps them.
  return it != entries_.end() && it->key == key ? &*it : nullptr;
}

std::string AssetBlob::unpack(const Entry& entry) {
  std::string out(entry.size, '\0');
  std::size_t size = out.size();
  auto rc = BrotliDecoderDecompress(entry.packed.size(), entry.packed.data(), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data()));
  // The buffer has exactly the size stated in the row. Longer output fails to decompress into it,
  // and shorter output is caught by comparing sizes.
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || size != entry.size) {
    throw std::runtime_error("asset blob: " + entry.key + " does not decompress");
  }
  return out;
}

}  // namespace tamsel::shell::assets
