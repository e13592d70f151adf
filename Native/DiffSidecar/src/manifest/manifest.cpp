// Reading and writing manifest files.
#include "manifest/manifest.h"

#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>

#include "protocol/json_writer.h"
#include "protocol/record_reader.h"

namespace vorn {
namespace {

constexpr FieldSpec<AllowedFile> kAllowedFileFields[] = {
    {"request_path", Presence::kRequired,
     [](JsonValue& v, AllowedFile& r) { return read_string(v, r.request_path); }},
    {"file_path", Presence::kRequired,
     [](JsonValue& v, AllowedFile& r) { return read_string(v, r.file_path); }},
    {"mime_type", Presence::kRequired,
     [](JsonValue& v, AllowedFile& r) { return read_string(v, r.mime_type); }},
    {"remote_url", Presence::kOptional,
     [](JsonValue& v, AllowedFile& r) { return read_string(v, r.remote_url.emplace()); }},
};
constexpr RecordSpec<AllowedFile> kAllowedFileRecord{"struct AllowedFile", kAllowedFileFields};

constexpr FieldSpec<Manifest> kManifestFields[] = {
    {"token", Presence::kRequired,
     [](JsonValue& v, Manifest& r) { return read_string(v, r.token); }},
    {"files", Presence::kRequired,
     [](JsonValue& v, Manifest& r) {
       return read_record_list(v, kAllowedFileRecord, ExtraElements::kTrailingCharacters, r.files);
     }},
};
constexpr RecordSpec<Manifest> kManifestRecord{"struct Manifest", kManifestFields};

bool is_valid_utf8(std::string_view text) {
  // Paths and media types are nearly always ASCII: skip eight such bytes at a time.
  std::size_t ascii = 0;
  for (std::uint64_t word; ascii + 8 <= text.size(); ascii += 8) {
    std::memcpy(&word, text.data() + ascii, 8);
    if (word & 0x8080808080808080u) break;
  }
  text.remove_prefix(ascii);
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  if (static_cast<std::size_t>(length) != text.size()) return false;
  for (int32_t i = 0; i < length;) {
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

bool texts_are_utf8(const Manifest& manifest) {
  if (!is_valid_utf8(manifest.token)) return false;
  for (const AllowedFile& file : manifest.files) {
    if (!is_valid_utf8(file.request_path) || !is_valid_utf8(file.file_path) ||
        !is_valid_utf8(file.mime_type) || (file.remote_url && !is_valid_utf8(*file.remote_url))) {
      return false;
    }
  }
  return true;
}

}  // namespace

Result<Manifest> parse_manifest(std::string_view bytes) {
  return read_record_document(bytes, kManifestRecord);
}

Result<std::string> serialize_manifest_pretty(const Manifest& manifest) {
  if (!texts_are_utf8(manifest)) return failure("manifest text is not valid UTF-8");
  // Room for the texts and the indentation and keys around each entry (about 130 bytes), so
  // that the output grows once instead of doubling its way up.
  std::size_t expected = 64 + manifest.token.size();
  for (const AllowedFile& file : manifest.files) {
    expected += 160 + file.request_path.size() + file.file_path.size() + file.mime_type.size() +
                (file.remote_url ? file.remote_url->size() : 0);
  }
  JsonWriter w(JsonWriter::Style::kPretty);
  w.reserve(expected);
  w.begin_object();
  w.key("token");
  w.string(manifest.token);
  w.key("files");
  w.begin_array();
  for (const AllowedFile& file : manifest.files) {
    w.begin_object();
    w.key("request_path");
    w.string(file.request_path);
    w.key("file_path");
    w.string(file.file_path);
    w.key("mime_type");
    w.string(file.mime_type);
    w.key("remote_url");
    if (file.remote_url) {
      w.string(*file.remote_url);
    } else {
      w.null();
    }
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return std::move(w).take();
}

}  // namespace vorn
