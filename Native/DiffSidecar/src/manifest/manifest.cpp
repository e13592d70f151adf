// Reading and writing manifest files.
#include "manifest/manifest.h"

#include "protocol/json_writer.h"
#include "protocol/record_reader.h"

namespace vorn {
namespace {

// Read in place: a manifest holds up to 4096 entries, and update_manifest reads all of them on
// every change.
constexpr FieldSpec<AllowedFile> kAllowedFileFields[] = {
    string_field_in_place<&AllowedFile::request_path>("request_path"),
    string_field_in_place<&AllowedFile::file_path>("file_path"),
    string_field_in_place<&AllowedFile::mime_type>("mime_type"),
    string_field_in_place<&AllowedFile::remote_url>("remote_url", Presence::kOptional),
};
constexpr RecordSpec<AllowedFile> kAllowedFileRecord{"struct AllowedFile", kAllowedFileFields};

constexpr FieldSpec<Manifest> kManifestFields[] = {
    field<&Manifest::token>("token"),
    {"files", Presence::kRequired, nullptr,
     [](RecordStream& s, Manifest& r) {
       return s.read_list(kAllowedFileRecord, ExtraElements::kTrailingCharacters, r.files);
     }},
};
constexpr RecordSpec<Manifest> kManifestRecord{"struct Manifest", kManifestFields};

}  // namespace

Result<Manifest> parse_manifest(std::string_view bytes) {
  return read_record_document(bytes, kManifestRecord);
}

Result<std::string> serialize_manifest_pretty(const Manifest& manifest) {
  // Room for the texts and the indentation and keys around each entry (about 130 bytes), so
  // that the output is allocated once.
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
  if (!w.wrote_only_utf8()) return failure("manifest text is not valid UTF-8");
  return std::move(w).take();
}

}  // namespace vorn
