// Reading typed records out of JSON, by a small table of fields per record.
//
// A record is read from an object (keys compared byte for byte, unknown keys skipped, a repeated
// known key an error when it is met, missing required keys reported after the object, the first
// in table order) or from an array holding the fields in table order. Optional fields read null
// as absent. Each record declares its table once, a row per field:
//
//   constexpr FieldSpec<SessionOwner> kOwnerFields[] = {
//       field<&SessionOwner::session_id>("sessionId"),
//       field<&SessionOwner::capability_token>("capabilityToken")};
//   constexpr RecordSpec<SessionOwner> kOwnerRecord{"struct SessionOwner", kOwnerFields};
//
// Documents (a file's bytes, a tool's output) are read with `read_record_document`, which reads
// each record straight from the bytes and never holds the whole document. `read_record` reads the
// same table out of a parsed value; only the request reader needs it, since a request's `params`
// may come before its `method` and a source's `kind` after its fields, so both are held as parsed
// values until the record they belong to is known. Messages of `read_record` carry no position;
// `read_record_document` and the request reader add it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"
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

class RecordStream;

template <typename Record>
struct FieldSpec {
  std::string_view key;
  Presence presence;
  Status (*read)(JsonValue& value, Record& record);
  // Reads the value straight from the document instead, for the fields of records that come by
  // the thousand: no parsed value is built in between. A table with such a field is read only by
  // `read_record_document`.
  Status (*read_in_place)(RecordStream& stream, Record& record) = nullptr;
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

// The value a field reads into: the member itself, or the value of an optional member, which is
// made present first.
template <typename T>
T& field_target(T& member) {
  return member;
}
template <typename T>
T& field_target(std::optional<T>& member) {
  return member.emplace();
}

inline Status read_field_value(JsonValue& value, std::string& out) {
  return read_string(value, out);
}
inline Status read_field_value(JsonValue& value, bool& out) { return read_bool(value, out); }
inline Status read_field_value(JsonValue& value, std::vector<std::string>& out) {
  return read_string_list(value, out);
}

template <typename Member>
struct MemberPointer;
template <typename Owner, typename Type>
struct MemberPointer<Type Owner::*> {
  using Record = Owner;
};
template <auto Member>
using RecordOf = typename MemberPointer<decltype(Member)>::Record;

// The row of a string, boolean or string-list field (or an optional one) read from its parsed
// value.
template <auto Member>
constexpr FieldSpec<RecordOf<Member>> field(std::string_view key,
                                            Presence presence = Presence::kRequired) {
  return {key, presence, [](JsonValue& value, RecordOf<Member>& record) {
            return read_field_value(value, field_target(record.*Member));
          }};
}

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

// A document read record by record straight from its bytes. A syntax failure ends the reading at
// once and is returned with its position. A record failure (a wrong type, a missing or repeated
// field, a wrong length) is noted, the first one only, and the rest of the document is still read
// for its syntax: so a document fails exactly as if it had been parsed whole before its records
// were read, and `read_record_document` locates the noted failure after the whole value.
class RecordStream {
 public:
  explicit RecordStream(JsonCursor& cursor) : cursor_(cursor) {}

  // The first record failure noted, if any.
  const std::optional<std::string>& noted() const { return noted_; }

  // Read the next value as a record, or as an array of records appended to `out`. Once a failure
  // has been noted, values are only checked for their syntax.
  template <typename Record>
  Status read(const RecordSpec<Record>& spec, ExtraElements extra, Record& record);
  template <typename Record>
  Status read_list(const RecordSpec<Record>& spec, ExtraElements extra, std::vector<Record>& out);
  // Reads the next value as a string field.
  Status read_string(std::string& out);

 private:
  void note(std::string message) {
    if (!noted_) noted_ = std::move(message);
  }
  // Notes that the next value is not what `expected` names; the value is read whole first.
  Status note_invalid_type(std::string_view expected);
  template <typename Record>
  Status read_field(const FieldSpec<Record>& field, Record& record);
  template <typename Record>
  Status read_object(const RecordSpec<Record>& spec, Record& record);
  template <typename Record>
  Status read_array(const RecordSpec<Record>& spec, ExtraElements extra, Record& record);

  JsonCursor& cursor_;
  std::optional<std::string> noted_;
};

template <typename Record>
Status RecordStream::read(const RecordSpec<Record>& spec, ExtraElements extra, Record& record) {
  if (noted_) return cursor_.skip_value();
  auto next = cursor_.peek();
  if (next == '{') return read_object(spec, record);
  if (next == '[') return read_array(spec, extra, record);
  return note_invalid_type(spec.expecting);
}

template <typename Record>
Status RecordStream::read_list(const RecordSpec<Record>& spec, ExtraElements extra,
                               std::vector<Record>& out) {
  if (noted_) return cursor_.skip_value();
  if (cursor_.peek() != '[') return note_invalid_type("a sequence");
  if (auto entered = cursor_.begin_array(); !entered) return entered;
  bool first = true;
  while (true) {
    auto more = cursor_.next_element(first);
    if (!more) return tl::unexpected(more.error());
    if (!*more) return {};
    if (noted_) {
      if (auto skipped = cursor_.skip_value(); !skipped) return skipped;
      continue;
    }
    if (auto read_one = read(spec, extra, out.emplace_back()); !read_one) return read_one;
  }
}

template <typename Record>
Status RecordStream::read_field(const FieldSpec<Record>& field, Record& record) {
  if (noted_) return cursor_.skip_value();
  if (field.read_in_place) {
    if (field.presence != Presence::kRequired && cursor_.peek() == 'n') return cursor_.skip_value();
    return field.read_in_place(*this, record);
  }
  auto value = cursor_.parse_value();
  if (!value) return tl::unexpected(value.error());
  if (field.presence != Presence::kRequired && value->is_null()) return {};
  if (auto read_one = field.read(*value, record); !read_one) note(read_one.error());
  return {};
}

template <typename Record>
Status RecordStream::read_object(const RecordSpec<Record>& spec, Record& record) {
  const std::size_t field_count = spec.fields.size();
  std::uint64_t seen = 0;  // one bit per field; records have far fewer than 64
  if (auto entered = cursor_.begin_object(); !entered) return entered;
  bool first = true;
  std::string_view key;
  std::size_t expected = 0;  // keys usually come in table order: that field is tried first
  while (true) {
    auto more = cursor_.next_key(first, key);
    if (!more) return tl::unexpected(more.error());
    if (!*more) break;
    std::size_t i = expected;
    if (i >= field_count || spec.fields[i].key != key) {
      i = 0;
      while (i < field_count && spec.fields[i].key != key) ++i;
    }
    expected = i + 1;
    if (i < field_count) {
      if ((seen & (std::uint64_t{1} << i)) != 0) note("duplicate field `" + std::string(key) + "`");
      seen |= std::uint64_t{1} << i;
    }
    if (auto colon = cursor_.expect_colon(); !colon) return colon;
    Status value = i < field_count ? read_field(spec.fields[i], record) : cursor_.skip_value();
    if (!value) return value;
  }
  for (std::size_t i = 0; i < field_count && !noted_; ++i) {
    if ((seen & (std::uint64_t{1} << i)) == 0 && spec.fields[i].presence == Presence::kRequired) {
      note("missing field `" + std::string(spec.fields[i].key) + "`");
    }
  }
  return {};
}

template <typename Record>
Status RecordStream::read_array(const RecordSpec<Record>& spec, ExtraElements extra,
                                Record& record) {
  const std::size_t field_count = spec.fields.size();
  if (auto entered = cursor_.begin_array(); !entered) return entered;
  bool first = true;
  std::size_t count = 0;
  while (true) {
    auto more = cursor_.next_element(first);
    if (!more) return tl::unexpected(more.error());
    if (!*more) break;
    Status value =
        count < field_count ? read_field(spec.fields[count], record) : cursor_.skip_value();
    if (!value) return value;
    ++count;
  }
  if (count < field_count) {
    bool may_leave_out =
        count + 1 == field_count && spec.fields[count].presence == Presence::kOptionalTrailing;
    if (!may_leave_out) note(invalid_length(count, elements_text(spec.expecting, field_count)));
  } else if (count > field_count) {
    note(extra_elements_error(extra, count, field_count));
  }
  return {};
}

// The row of a string field (or an optional one) read straight from the document.
template <auto Member>
constexpr FieldSpec<RecordOf<Member>> string_field_in_place(
    std::string_view key, Presence presence = Presence::kRequired) {
  return {key, presence, nullptr, [](RecordStream& stream, RecordOf<Member>& record) {
            return stream.read_string(field_target(record.*Member));
          }};
}

// Reads a whole document (a file's content, a tool's output) as one record: one JSON value with
// white space around it. Messages end with the reader's position.
template <typename Record>
Result<Record> read_record_document(std::string_view bytes, const RecordSpec<Record>& spec) {
  JsonCursor cursor(bytes);
  RecordStream stream(cursor);
  Record record{};
  if (auto read = stream.read(spec, ExtraElements::kTrailingCharacters, record); !read) {
    return tl::unexpected(read.error());
  }
  if (stream.noted()) return failure(cursor.error(*stream.noted()));
  if (auto end = cursor.expect_end(); !end) return tl::unexpected(end.error());
  return record;
}

}  // namespace vorn

namespace vorn {

// "unknown variant `<name>`, expected one of `a`, `b`, ..." ("expected `a` or `b`" for two).
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);

// The row of `table` whose `name` is `name`, or a failure naming every row's name. Tables that
// map names to readers or values use it, so what a name selects never depends on row order.
template <typename Row, std::size_t N>
Result<const Row*> find_variant(std::string_view name, const Row (&table)[N]) {
  std::array<std::string_view, N> names;
  for (std::size_t i = 0; i < N; ++i) {
    if (table[i].name == name) return &table[i];
    names[i] = table[i].name;
  }
  return failure(unknown_variant(name, names));
}

}  // namespace vorn
