// Reading typed records out of parsed JSON values, by a small table of fields per record.
//
// A record is read from an object (keys compared byte for byte, unknown keys skipped, a repeated
// known key an error when it is met, missing required keys reported after the object, the first
// in table order) or from an array holding the fields in table order. Optional fields read null
// as absent. Each record declares its table once:
//
//   constexpr FieldSpec<SessionOwner> kOwnerFields[] = {
//       {"sessionId", Presence::kRequired, [](JsonValue& v, SessionOwner& r) {
//          return read_string(v, r.session_id); }},
//       ...};
//   constexpr RecordSpec<SessionOwner> kOwnerRecord{"struct SessionOwner", kOwnerFields};
//
// and reads with `read_record(value, kOwnerRecord, ExtraElements::...)`, or straight from a
// file's bytes with `read_record_document`. Messages carry no position: `read_record_document`
// and the request reader add it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "protocol/json_reader.h"
#include "protocol/json_value.h"

namespace vorn {

enum class Presence {
  kRequired,
  kOptional,  // missing or null reads as absent; in the array form its position must be there
  kOptionalTrailing,  // as kOptional, and the array form may also leave this last position out
};

// What an array with more elements than the record has fields fails with: inside the request
// "invalid length <n>, expected <m> elements in sequence"; in a document read from a file or a
// tool's output "trailing characters".
enum class ExtraElements { kInvalidLength, kTrailingCharacters };

template <typename Record>
struct FieldSpec {
  std::string_view key;
  Presence presence;
  Status (*read)(JsonValue& value, Record& record);
};

template <typename Record>
struct RecordSpec {
  std::string_view expecting;  // "struct SessionOwner"
  std::span<const FieldSpec<Record>> fields;
};

std::string invalid_type(const JsonValue& found, std::string_view expected);
std::string invalid_length(std::size_t found, std::string_view expected);
std::string elements_text(std::string_view record_text, std::size_t count);
std::string extra_elements_error(ExtraElements extra, std::size_t found, std::size_t read);

// Field readers for the JSON types the records use.
Status read_string(JsonValue& value, std::string& out);
Status read_bool(JsonValue& value, bool& out);
Status read_string_list(JsonValue& value, std::vector<std::string>& out);

// Reads one record from `value`; strings are moved out of it.
template <typename Record>
Result<Record> read_record(JsonValue& value, const RecordSpec<Record>& spec, ExtraElements extra) {
  Record record{};
  const std::size_t field_count = spec.fields.size();
  auto read_field = [&](const FieldSpec<Record>& field, JsonValue& field_value) -> Status {
    if (field.presence != Presence::kRequired && field_value.is_null()) return {};
    return field.read(field_value, record);
  };

  if (JsonObject* object = value.as_object()) {
    std::vector<bool> seen(field_count, false);
    for (auto& [key, field_value] : *object) {
      for (std::size_t i = 0; i < field_count; ++i) {
        if (spec.fields[i].key != key) continue;
        if (seen[i]) return failure("duplicate field `" + std::string(key) + "`");
        seen[i] = true;
        if (auto read = read_field(spec.fields[i], field_value); !read) {
          return tl::unexpected(read.error());
        }
        break;
      }
    }
    for (std::size_t i = 0; i < field_count; ++i) {
      if (!seen[i] && spec.fields[i].presence == Presence::kRequired) {
        return failure("missing field `" + std::string(spec.fields[i].key) + "`");
      }
    }
    return record;
  }

  if (JsonArray* items = value.as_array()) {
    for (std::size_t i = 0; i < field_count; ++i) {
      if (i >= items->size()) {
        bool may_leave_out =
            i + 1 == field_count && spec.fields[i].presence == Presence::kOptionalTrailing;
        if (may_leave_out) break;
        return failure(invalid_length(items->size(), elements_text(spec.expecting, field_count)));
      }
      if (auto read = read_field(spec.fields[i], (*items)[i]); !read) {
        return tl::unexpected(read.error());
      }
    }
    if (items->size() > field_count) {
      return failure(extra_elements_error(extra, items->size(), field_count));
    }
    return record;
  }

  return failure(invalid_type(value, spec.expecting));
}

// Reads each element of an array as a record.
template <typename Record>
Status read_record_list(JsonValue& value, const RecordSpec<Record>& spec, ExtraElements extra,
                        std::vector<Record>& out) {
  JsonArray* items = value.as_array();
  if (!items) return failure(invalid_type(value, "a sequence"));
  out.reserve(items->size());
  for (JsonValue& item : *items) {
    auto record = read_record(item, spec, extra);
    if (!record) return tl::unexpected(record.error());
    out.push_back(std::move(*record));
  }
  return {};
}

// Reads a whole document (a file's content, a tool's output) as one record: one JSON value with
// white space around it. Messages end with the reader's position.
template <typename Record>
Result<Record> read_record_document(std::string_view bytes, const RecordSpec<Record>& spec) {
  JsonCursor cursor(bytes);
  auto value = cursor.parse_value();
  if (!value) return tl::unexpected(value.error());
  auto record = read_record(*value, spec, ExtraElements::kTrailingCharacters);
  if (!record) return failure(cursor.error(record.error()));
  if (auto end = cursor.expect_end(); !end) return tl::unexpected(end.error());
  return record;
}

}  // namespace vorn

namespace vorn {

// "unknown variant `<name>`, expected one of `a`, `b`, ..." ("expected `a` or `b`" for two).
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);

// Index of `name` among `names`, or a failure naming the variants.
Result<std::size_t> variant_index(std::string_view name, std::span<const std::string_view> names);

}  // namespace vorn
