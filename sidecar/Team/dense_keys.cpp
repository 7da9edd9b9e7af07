#include "sidecar/Team/dense_keys.h"

#include <algorithm>

namespace tamsel::api::fifo {

TextKeys::TextKeys()
    : arena_(std::make_unique<std::pmr::monotonic_buffer_resource>()), ids_(arena_.get()) {}
TextKeys::TextKeys(TextKeys&&) noexcept = default;
TextKeys& TextKeys::operator=(TextKeys&&) noexcept = default;
TextKeys::~TextKeys() = default;

std::uint32_t TextKeys::add(std::string_view text) {
  auto number = static_cast<std::uint32_t>(texts_.size());
  auto* copy = static_cast<char*>(arena_->allocate(std::max<std::size_t>(text.size(), 1), 1));
  std::copy(text.begin(), text.end(), copy);
  texts_.emplace_back(copy, text.size());
  if (indexed_) ids_.emplace(std::pmr::string(text, ids_.get_allocator()), number);
  return number;
}

void TextKeys::index_all() {
  if (indexed_) return;
  ids_.reserve(texts_.size());
  for (std::uint32_t i = 0; i < texts_.size(); ++i) {
    ids_.emplace(std::pmr::string(texts_[i], ids_.get_allocator()), i);
  }
  indexed_ = true;
}

std::uint32_t TextKeys::of(std::string_view text) {
  index_all();
  auto it = ids_.find(text);
  return it != ids_.end() ? it->second : add(text);
}

std::uint32_t TextKeys::of(std::string_view text, const void* names, std::uint32_t name) {
  if (!names) return of(text);
  if (names != names_) {
    // Numbers of other rows than before: those translations no longer hold, and a text of
    // these rows may already have a number, found by text.
    if (names_) index_all();
    names_ = names;
    from_names_.clear();
  }
  if (name >= from_names_.size()) from_names_.resize(std::size_t{name} + 1, kNone);
  std::uint32_t& ours = from_names_[name];
  // The rows number each distinct text once: a number not met yet is a new text, unless
  // texts also came another way (then the index knows them).
  if (ours == kNone) ours = indexed_ ? of(text) : add(text);
  return ours;
}

std::uint32_t TextKeys::find(std::string_view text) {
  index_all();
  auto it = ids_.find(text);
  return it == ids_.end() ? kNone : it->second;
}

std::pair<std::uint32_t, bool> PairSlots::of(std::uint32_t a, std::uint32_t b) {
  auto make = [&] {
    partner_.push_back(b);
    return static_cast<std::uint32_t>(partner_.size() - 1);
  };
  if (a >= by_first_.size()) by_first_.resize(std::size_t{a} + 1, kNone);
  std::uint32_t& first = by_first_[a];
  if (first == kNone) return {first = make(), true};
  if (partner_[first] == b) return {first, false};
  auto [other, fresh] = others_.try_emplace(std::uint64_t{a} << 32 | b, 0);
  if (fresh) other->second = make();
  return {other->second, fresh};
}

}  // namespace tamsel::api::fifo
