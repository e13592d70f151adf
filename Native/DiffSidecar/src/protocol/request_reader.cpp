// The request envelope, the command selection by `method` and `params`, the parameter records
// and the `DiffSource` union.
#include "protocol/request_reader.h"

#include <iterator>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "protocol/json_reader.h"
#include "protocol/record_reader.h"

namespace vorn {
namespace {

// --- DiffSource -------------------------------------------------------------------------------

constexpr FieldSpec<PatchSource> kPatchFields[] = {field<&PatchSource::path>("path")};
constexpr FieldSpec<UnstagedSource> kUnstagedFields[] = {
    field<&UnstagedSource::repo_root>("repoRoot")};
constexpr FieldSpec<StagedSource> kStagedFields[] = {field<&StagedSource::repo_root>("repoRoot")};
// baseRef is kOptional, not kOptionalTrailing, so the array form must still hold its position.
// ["branch", "/r"] fails with "invalid length 1, expected struct variant DiffSource::Branch with 2
// elements", while ["branch", "/r", null] reads with no base ref.
constexpr FieldSpec<BranchSource> kBranchFields[] = {
    field<&BranchSource::repo_root>("repoRoot"),
    field<&BranchSource::base_ref>("baseRef", Presence::kOptional),
};

constexpr RecordSpec<PatchSource> kPatchRecord{"struct variant DiffSource::Patch", kPatchFields};
constexpr RecordSpec<UnstagedSource> kUnstagedRecord{"struct variant DiffSource::Unstaged",
                                                     kUnstagedFields};
constexpr RecordSpec<StagedSource> kStagedRecord{"struct variant DiffSource::Staged",
                                                 kStagedFields};
constexpr RecordSpec<BranchSource> kBranchRecord{"struct variant DiffSource::Branch",
                                                 kBranchFields};

// This is instantiated once per record table, so each kind gets a plain function pointer for
// kSourceKinds. Extra array elements fail as an invalid length, and the record that is read
// replaces whatever `out` held.
template <const auto& spec>
Status read_alternative(JsonValue& fields, DiffSource& out) {
  auto record = read_record(fields, spec, ExtraElements::kInvalidLength);
  if (!record) return tl::unexpected(record.error());
  out = std::move(*record);
  return {};
}

// Each source kind by its name, with the reader of its fields. The wire may also name a kind by
// its index, which is its row here.
struct SourceKind {
  std::string_view name;
  Status (*read_fields)(JsonValue& fields, DiffSource& out);
};
// Row order fixes the indices: 0 is patch, 1 unstaged, 2 staged and 3 branch. Lookup by name does
// not depend on it.
constexpr SourceKind kSourceKinds[] = {
    {"patch", read_alternative<kPatchRecord>},
    {"unstaged", read_alternative<kUnstagedRecord>},
    {"staged", read_alternative<kStagedRecord>},
    {"branch", read_alternative<kBranchRecord>},
};

// The kind is a name or an index.
Result<const SourceKind*> read_kind(const JsonValue& value) {
  if (const std::string* name = value.as_string()) return find_variant(*name, kSourceKinds);
  if (const std::uint64_t* index = value.as_unsigned()) {
    // With four kinds, index 4 fails as "invalid value: integer `4`, expected variant index 0 <= i
    // < 4". A negative integer is stored as signed, so it falls through to the type failure below.
    if (*index < std::size(kSourceKinds)) return &kSourceKinds[*index];
    return failure("invalid value: integer `" + std::to_string(*index) +
                   "`, expected variant index 0 <= i < " + std::to_string(std::size(kSourceKinds)));
  }
  return failure(invalid_type(value, "variant identifier"));
}

// --- Parameter records ------------------------------------------------------------------------

constexpr FieldSpec<OpenSessionRequest> kOpenSessionFields[] = {
    {"source", Presence::kRequired,
     [](JsonValue& v, OpenSessionRequest& r) { return read_diff_source(v, r.source); }},
    field<&OpenSessionRequest::capability_token>("capabilityToken"),
    field<&OpenSessionRequest::session_id>("sessionId", Presence::kOptionalTrailing),
};
constexpr FieldSpec<SessionRequest> kSessionFields[] = {
    field<&SessionRequest::session_id>("sessionId"),
    field<&SessionRequest::capability_token>("capabilityToken"),
};
constexpr FieldSpec<BranchListRequest> kBranchListFields[] = {
    field<&BranchListRequest::repo_root>("repoRoot"),
    field<&BranchListRequest::capability_token>("capabilityToken"),
    field<&BranchListRequest::selected_base>("selectedBase", Presence::kOptional),
};
constexpr FieldSpec<BranchChangeRequest> kBranchChangeFields[] = {
    field<&BranchChangeRequest::group_id>("groupId"),
    field<&BranchChangeRequest::repo_root>("repoRoot"),
    field<&BranchChangeRequest::base_ref>("baseRef"),
    field<&BranchChangeRequest::capability_token>("capabilityToken"),
};

// sessionId is kOptionalTrailing, so the array form may hold just the source and the token. The
// source goes through read_diff_source rather than a plain field reader.
constexpr RecordSpec<OpenSessionRequest> kOpenSessionRecord{"struct OpenSessionRequest",
                                                            kOpenSessionFields};
constexpr RecordSpec<SessionRequest> kSessionRecord{"struct SessionRequest", kSessionFields};
constexpr RecordSpec<BranchListRequest> kBranchListRecord{"struct BranchListRequest",
                                                          kBranchListFields};
constexpr RecordSpec<BranchChangeRequest> kBranchChangeRecord{"struct BranchChangeRequest",
                                                              kBranchChangeFields};

// The command's parameters; `params` is null when the envelope had none.
Result<DiffCommand> read_no_params(JsonValue* params) {
  // A missing `params` and a null one both select the handshake. Any other value fails, even an
  // empty object: {} gives "invalid type: map, expected unit variant
  // DiffCommand::ProtocolHandshake".
  if (params && !params->is_null()) {
    return failure(invalid_type(*params, "unit variant DiffCommand::ProtocolHandshake"));
  }
  return DiffCommand(ProtocolHandshake{});
}

template <const auto& spec>
Result<DiffCommand> read_params(JsonValue* params) {
  // Every other method needs `params`. A null one is not treated as absent here; the record reader
  // rejects it, e.g. "invalid type: null, expected struct SessionRequest".
  if (!params) return failure("missing field `params`");
  auto record = read_record(*params, spec, ExtraElements::kInvalidLength);
  if (!record) return tl::unexpected(record.error());
  return DiffCommand(std::move(*record));
}

// --- Command selection ------------------------------------------------------------------------

// Each method by its name, with the reader of its parameters.
struct Method {
  std::string_view name;
  Result<DiffCommand> (*read_params)(JsonValue* params);
};
// Row order matters only to the list of names in an unknown-variant failure, since find_variant
// matches by name.
constexpr Method kMethods[] = {
    {"protocolHandshake", read_no_params},
    {"sessionOpen", read_params<kOpenSessionRecord>},
    {"sessionClose", read_params<kSessionRecord>},
    {"branchList", read_params<kBranchListRecord>},
    {"branchChange", read_params<kBranchChangeRecord>},
};

// The value of `method`: a command name, or an object whose single key is the name and whose
// value is null or an empty object.
Result<const Method*> read_method(const JsonValue& value) {
  if (const std::string* name = value.as_string()) return find_variant(*name, kMethods);
  if (const JsonObject* object = value.as_object()) {
    if (object->size() != 1) return failure("invalid value: map, expected map with a single key");
    // The name is checked before its content, so {"nope": 1} reports the unknown variant rather
    // than the content's type. {"sessionClose": null} and {"sessionClose": {}} are both accepted.
    auto method = find_variant(object->front().first, kMethods);
    if (!method) return method;
    const JsonValue& content = object->front().second;
    const JsonObject* content_object = content.as_object();
    if (!content.is_null() && !(content_object && content_object->empty())) {
      return failure(invalid_type(content, "unit"));
    }
    return method;
  }
  return failure(invalid_type(value, "string or map"));
}

// Holds one `method` or `params` member of the envelope, parsed whole and kept in document order.
// Which record `params` holds depends on a `method` that may come after it.
struct CommandEntry {
  bool is_method;
  JsonValue value;
};

// Picks the command out of the `method` and `params` entries, in document order.
Result<DiffCommand> select_command(std::vector<CommandEntry>& entries) {
  auto duplicate = [](const CommandEntry& entry) {
    return failure(entry.is_method ? "duplicate field `method`" : "duplicate field `params`");
  };
  // Some traces: [method] reads the command with no params, and [params, method] reads the method
  // second. [method, method] and [params, params] fail as duplicates on the second entry, and
  // [params] alone fails as a missing method.
  if (entries.empty()) return failure("missing field `method`");
  const Method* method = nullptr;
  JsonValue* params = nullptr;
  std::size_t next = 0;
  CommandEntry& first = entries[next++];
  if (first.is_method) {
    auto read = read_method(first.value);
    if (!read) return tl::unexpected(read.error());
    method = *read;
    if (next < entries.size()) {
      CommandEntry& second = entries[next++];
      if (second.is_method) return duplicate(second);
      params = &second.value;
    }
  } else {
    params = &first.value;
    if (next == entries.size()) return failure("missing field `method`");
    CommandEntry& second = entries[next++];
    if (!second.is_method) return duplicate(second);
    auto read = read_method(second.value);
    if (!read) return tl::unexpected(read.error());
    method = *read;
  }
  // The params are read before any third entry is looked at, so in [method, params, params] a
  // failure in the first params wins over the duplicate.
  auto command = method->read_params(params);
  if (!command) return command;
  if (next < entries.size()) return duplicate(entries[next]);
  return command;
}

// --- Envelope ---------------------------------------------------------------------------------

// Reads the value of an envelope field for a type check. Containers are reported at their
// opening bracket without being read.
Result<JsonValue> read_envelope_value(JsonCursor& cursor, std::string_view expected) {
  auto next = cursor.peek();
  if (next == '[')
    return failure(cursor.error("invalid type: sequence, expected " + std::string(expected)));
  if (next == '{')
    return failure(cursor.error("invalid type: map, expected " + std::string(expected)));
  // Scalars are parsed whole, so their failures are located after the value.
  return cursor.parse_value();
}

Result<std::string> read_id(JsonCursor& cursor) {
  auto value = read_envelope_value(cursor, "a string");
  if (!value) return tl::unexpected(value.error());
  std::string* text = value->as_string();
  if (!text) return failure(cursor.error(invalid_type(*value, "a string")));
  return std::move(*text);
}

Result<std::uint32_t> read_version(JsonCursor& cursor) {
  auto value = read_envelope_value(cursor, "u32");
  if (!value) return tl::unexpected(value.error());
  // Some examples: 7 reads as 7; 4294967296 fails as "invalid value: integer `4294967296`,
  // expected u32"; -1 fails as "invalid value: integer `-1`, expected u32"; 1.5 and "7" fail as
  // invalid types.
  if (const std::uint64_t* number = value->as_unsigned()) {
    if (*number <= std::numeric_limits<std::uint32_t>::max()) {
      return static_cast<std::uint32_t>(*number);
    }
    return failure(
        cursor.error("invalid value: integer `" + std::to_string(*number) + "`, expected u32"));
  }
  // Negative integers are out of range; everything else is of the wrong type.
  if (value->as_signed()) {
    return failure(cursor.error("invalid value: " + value->describe() + ", expected u32"));
  }
  return failure(cursor.error(invalid_type(*value, "u32")));
}

}  // namespace

Status read_diff_source(JsonValue& value, DiffSource& out) {
  if (JsonObject* object = value.as_object()) {
    const SourceKind* kind = nullptr;
    JsonObject fields;
    // The first `kind` selects the table, and every other member is moved, in order, into a new
    // object for that table, so `value` is consumed. A `kind` after the fields is handled the same
    // as one before them.
    for (auto& member : *object) {
      if (member.first != "kind") {
        fields.push_back(std::move(member));
        continue;
      }
      // A second `kind` fails even if it names the same kind. A bad first kind fails before any
      // duplicate is seen.
      if (kind) return failure("duplicate field `kind`");
      auto read = read_kind(member.second);
      if (!read) return tl::unexpected(read.error());
      kind = *read;
    }
    if (!kind) return failure("missing field `kind`");
    JsonValue rest(std::move(fields));
    return kind->read_fields(rest, out);
  }
  if (JsonArray* items = value.as_array()) {
    // The array form puts the kind first and then the fields in table order, e.g. ["staged",
    // "/repo"] or [3, "/repo", "main"].
    if (items->empty()) return failure("missing field `kind`");
    auto kind = read_kind(items->front());
    if (!kind) return tl::unexpected(kind.error());
    JsonValue rest(JsonArray(std::make_move_iterator(items->begin() + 1),
                             std::make_move_iterator(items->end())));
    return (*kind)->read_fields(rest, out);
  }
  return failure(invalid_type(value, "internally tagged enum DiffSource"));
}

Result<DiffRequest> parse_request(std::string_view bytes) {
  JsonCursor cursor(bytes);
  auto next = cursor.peek();
  // Input in which peek finds no value fails here. A top-level value that is not an object fails
  // by its type, and a container fails at its opening bracket.
  if (!next) return failure(cursor.error("EOF while parsing a value"));
  if (*next != '{') {
    auto value = read_envelope_value(cursor, "struct DiffRequest");
    if (!value) return tl::unexpected(value.error());
    return failure(cursor.error(invalid_type(*value, "struct DiffRequest")));
  }
  if (auto entered = cursor.begin_object(); !entered) return tl::unexpected(entered.error());

  std::optional<std::string> id;
  std::optional<std::uint32_t> version;
  std::vector<CommandEntry> command_entries;
  bool first = true;
  std::string_view name;
  while (true) {
    auto more = cursor.next_key(first, name);
    if (!more) return tl::unexpected(more.error());
    if (!*more) break;
    // A repeated `id` or `version` fails as soon as its second key is read, before its value.
    // Repeats of `method` and `params` are left to select_command.
    if (name == "id" && id) return failure(cursor.error("duplicate field `id`"));
    if (name == "version" && version) return failure(cursor.error("duplicate field `version`"));
    // The key's text does not outlive the value read after it.
    const bool is_method = name == "method";
    const bool is_params = name == "params";
    if (auto colon = cursor.expect_colon(); !colon) return tl::unexpected(colon.error());
    if (name == "id") {
      auto value = read_id(cursor);
      if (!value) return tl::unexpected(value.error());
      id = std::move(*value);
    } else if (name == "version") {
      auto value = read_version(cursor);
      if (!value) return tl::unexpected(value.error());
      version = *value;
    } else if (is_method || is_params) {
      auto value = cursor.parse_value();
      if (!value) return tl::unexpected(value.error());
      command_entries.push_back({is_method, std::move(*value)});
    } else if (auto skipped = cursor.skip_value(); !skipped) {
      return tl::unexpected(skipped.error());
    }
  }
  // Missing fields are checked in this order: id, then version, then the command. All of them are
  // located at the end of the object.
  if (!id) return failure(cursor.error("missing field `id`"));
  if (!version) return failure(cursor.error("missing field `version`"));
  auto command = select_command(command_entries);
  if (!command) return failure(cursor.error(command.error()));
  // Trailing input is checked only after the command is selected, so a command failure is reported
  // before any bytes that follow the object.
  if (auto end = cursor.expect_end(); !end) return tl::unexpected(end.error());
  return DiffRequest{std::move(*id), *version, std::move(*command)};
}

}  // namespace vorn
