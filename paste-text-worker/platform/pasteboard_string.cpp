// Decoding of pasteboard data into strings, and the lossless conversion back to UTF-8.
#include "pasteboard_string.h"

#include <algorithm>
#include <bit>

namespace paste::platform {

// Takes the bytes as they are, with no check: callers validate first, as decodeUtf8 and readItem
// do.
PasteboardString PasteboardString::fromValidUtf8(ByteBuffer utf8) {
  PasteboardString string;
  string.bytes_ = std::move(utf8);
  return string;
}

PasteboardString PasteboardString::fromUtf16(std::u16string_view units) {
  std::string_view data(reinterpret_cast<const char*>(units.data()), units.size() * 2);
  ByteOrder native =
      std::endian::native == std::endian::little ? ByteOrder::kLittleEndian : ByteOrder::kBigEndian;
  // Three bytes per code unit is the most any unit can need (a surrogate pair gives four bytes for
  // two units), so two units get a six-byte buffer.
  ByteBuffer output(3 * units.size());
  Utf16ToUtf8 converter(native, output.data(), output.size());
  converter.feed(data);
  converter.finish();
  return converted(std::move(output), converter);
}

PasteboardString PasteboardString::converted(ByteBuffer output, const Utf16ToUtf8& converter) {
  PasteboardString string;
  // The buffer was sized for the worst case; only the bytes the converter wrote are kept.
  output.truncate(converter.size());
  string.bytes_ = std::move(output);
  string.unpairedSurrogate_ = converter.unpairedSurrogate();
  return string;
}

PasteboardString PasteboardString::overLimit() {
  PasteboardString string;
  string.overLimit_ = true;
  return string;
}

std::optional<ByteBuffer> PasteboardString::takeUtf8(std::size_t byteLimit) && {
  // An over-limit string has no bytes to give, and an unpaired surrogate has no lossless UTF-8
  // form.
  if (overLimit_ || unpairedSurrogate_ || bytes_.size() > byteLimit) return std::nullopt;
  return std::move(bytes_);
}

std::optional<PasteboardString> decodeUtf8(ByteBuffer data) {
  if (!isValidUtf8(data.view())) return std::nullopt;
  // The mark is dropped only after the whole buffer, mark included, is validated.
  if (data.view().starts_with("\xEF\xBB\xBF")) data.dropFront(3);
  return PasteboardString::fromValidUtf8(std::move(data));
}

Utf16Decoder::Utf16Decoder(std::uint64_t byteCount, ByteOrder defaultOrder, std::size_t byteLimit)
    : byteCount_(byteCount), defaultOrder_(defaultOrder), byteLimit_(byteLimit) {
  // Even after a byte order mark, every code unit gives at least one byte.
  overLimit_ = byteCount / 2 > static_cast<std::uint64_t>(byteLimit) + 1;
  // An empty item gets no bytes to hold a mark, so the converter starts now; finish() then returns
  // an empty string.
  if (!overLimit_ && byteCount < 2) start(defaultOrder, 0);
}

void Utf16Decoder::start(ByteOrder order, std::uint64_t units) {
  // Each unit gives at least one byte, so more units than the limit cannot fit.
  if (units > byteLimit_) {
    overLimit_ = true;
    return;
  }
  // Three bytes at most per code unit, and never more than the limit.
  auto capacity = static_cast<std::size_t>(std::min<std::uint64_t>(3 * units, byteLimit_));
  output_ = ByteBuffer(capacity);
  converter_.emplace(order, output_.data(), capacity);
}

void Utf16Decoder::convert(std::string_view bytes) {
  // A failed feed counts as the output passing its capacity, which the limit set.
  if (!converter_->feed(bytes)) overLimit_ = true;
}

bool Utf16Decoder::feed(std::string_view bytes) {
  if (overLimit_) return false;
  if (!converter_) {
    // A piece may hold a single byte, so the possible mark is gathered across calls.
    std::size_t take = std::min(bytes.size(), 2 - mark_.size());
    mark_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (mark_.size() < 2) return true;
    bool little = mark_ == "\xFF\xFE", big = mark_ == "\xFE\xFF";
    start(little ? ByteOrder::kLittleEndian
          : big  ? ByteOrder::kBigEndian
                 : defaultOrder_,
          byteCount_ / 2 - (little || big ? 1 : 0));
    if (overLimit_) return false;
    // Without a mark, these two bytes are the first code unit and must be converted before the
    // rest.
    if (!little && !big) convert(mark_);
  }
  if (!overLimit_) convert(bytes);
  return !overLimit_;
}

PasteboardString Utf16Decoder::finish() && {
  if (!overLimit_ && converter_ && !converter_->finish()) overLimit_ = true;
  if (overLimit_) return PasteboardString::overLimit();
  if (!converter_) return PasteboardString();  // Fed less than its announced bytes.
  return PasteboardString::converted(std::move(output_), *converter_);
}

std::optional<PasteboardString> decodeUtf16(std::string_view data, ByteOrder defaultOrder,
                                            std::size_t byteLimit) {
  // Checked here because the decoder requires an even byte count.
  if (data.size() % 2 != 0) return std::nullopt;
  Utf16Decoder decoder(data.size(), defaultOrder, byteLimit);
  decoder.feed(data);
  return std::move(decoder).finish();
}

}  // namespace paste::platform
