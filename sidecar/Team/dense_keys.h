// Dense numbers for the keys of one walk over the trades: texts (symbols, underlyings,
// accounts, dates) numbered 0, 1, 2, ... in the order first met, and pairs of such numbers
// given dense slots. The matcher keys its lots by them; a view that groups trades keys its
// groups by them the same way, so a walk hashes each distinct text once, not once per trade.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tamsel::api::fifo {

// A map by text whose nodes and keys come from an arena (freed at once with the walk, not
// node by node), searched with any string_view without building a key.
struct TextHash {
  using is_transparent = void;
  // Deliberately not noexcept: libstdc++ then stores each node's hash beside it, so lookups
  // and rehashes compare hashes before the long keys.
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
struct TextEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};
template <typename V>
using TextMap = std::pmr::unordered_map<std::pmr::string, V, TextHash, TextEqual>;

// Dense numbers (0, 1, 2, ...) for the texts one walk meets, in the order first met. A text
// that comes with the number a TradeRows gave it is found by that number, so a walk over
// those rows hashes each distinct text once instead of once per trade. Not thread-safe.
class TextKeys {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;

  TextKeys();
  TextKeys(TextKeys&&) noexcept;
  TextKeys& operator=(TextKeys&&) noexcept;
  ~TextKeys();

  // The number of `text`, given one when it has none yet.
  std::uint32_t of(std::string_view text);
  // The same for `text`, which the rows `names` number `name` (nullptr: by the text alone).
  std::uint32_t of(std::string_view text, const void* names, std::uint32_t name);
  // The number of `text`, or kNone when it was never met.
  std::uint32_t find(std::string_view text);
  // The text of a number; valid while this lives.
  std::string_view text(std::uint32_t key) const { return texts_[key]; }
  std::size_t size() const { return texts_.size(); }

 private:
  std::uint32_t add(std::string_view text);
  void index_all();

  std::unique_ptr<std::pmr::monotonic_buffer_resource> arena_;
  // By text; built only once a text comes without a number (or from other rows), since a
  // walk over one TradeRows never needs it and hashing every new key costs a good part of
  // such a walk. Once built it holds every key.
  TextMap<std::uint32_t> ids_;
  bool indexed_ = false;
  std::vector<std::string_view> texts_;    // copies in the arena, which never move
  const void* names_ = nullptr;            // the rows whose numbers from_names_ translates
  std::vector<std::uint32_t> from_names_;  // their number -> ours, kNone when not met yet
};

// Dense slots (0, 1, 2, ...) for pairs of numbers (a, b) in which an `a` nearly always comes
// with one `b` (a symbol with its underlying, a symbol with its account): found by `a`
// alone, and through a map of both only for an `a`'s other partners.
class PairSlots {
 public:
  // The slot of (a, b), and whether it was given just now.
  std::pair<std::uint32_t, bool> of(std::uint32_t a, std::uint32_t b);
  std::size_t size() const { return partner_.size(); }

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;
  std::vector<std::uint32_t> by_first_;  // a -> the slot of its first pair
  std::vector<std::uint32_t> partner_;   // slot -> its b
  std::unordered_map<std::uint64_t, std::uint32_t> others_;  // (a, b) -> slot, the rest
};

}  // namespace tamsel::api::fifo
