// The request envelope, the command selection by `method` and `params`, the parameter records
// and the `DiffSource` union.
#include "protocol/request_reader.h"

#include <array>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "protocol/json_reader.h"
#include "protocol/record_reader.h"

namespace vorn {
namespace {

constexpr std::array<std::string_view, 5> kMethodNames = {
    "protocolHandshake", "sessionOpen", "sessionClose", "branchList", "branchChange"};
constexpr std::array<std::string_view, 4> kKindNames = {"patch", "unstaged", "staged", "branch"};

// --- DiffSource -------------------------------------------------------------------------------

constexpr FieldSpec<PatchSource> kPatchFields[] = {
    {"path", Presence::kRequired,
     [](JsonValue& v, PatchSource& r) { return read_string(v, r.path); }},
};
constexpr FieldSpec<UnstagedSource> kUnstagedFields[] = {
    {"repoRoot", Presence::kRequired,
     [](JsonValue& v, UnstagedSource& r) { return read_string(v, r.repo_root); }},
};
constexpr FieldSpec<StagedSource> kStagedFields[] = {
    {"repoRoot", Presence::kRequired,
     [](JsonValue& v, StagedSource& r) { return read_string(v, r.repo_root); }},
};
constexpr FieldSpec<BranchSource> kBranchFields[] = {
    {"repoRoot", Presence::kRequired,
     [](JsonValue& v, BranchSource& r) { return read_string(v, r.repo_root); }},
    {"baseRef", Presence::kOptional,
     [](JsonValue& v, BranchSource& r) { return read_string(v, r.base_ref.emplace()); }},
};

constexpr RecordSpec<PatchSource> kPatchRecord{"struct variant DiffSource::Patch", kPatchFields};
constexpr RecordSpec<UnstagedSource> kUnstagedRecord{"struct variant DiffSource::Unstaged",
                                                     kUnstagedFields};
constexpr RecordSpec<StagedSource> kStagedRecord{"struct variant DiffSource::Staged",
                                                 kStagedFields};
constexpr RecordSpec<BranchSource> kBranchRecord{"struct variant DiffSource::Branch",
                                                 kBranchFields};

// The kind is a name or an index.
Result<std::size_t> read_kind(const JsonValue& value) {
  if (const std::string* name = value.as_string()) return variant_index(*name, kKindNames);
  if (const std::uint64_t* index = value.as_unsigned()) {
    if (*index < kKindNames.size()) return static_cast<std::size_t>(*index);
    return failure("invalid value: integer `" + std::to_string(*index) +
                   "`, expected variant index 0 <= i < 4");
  }
  return failure(invalid_type(value, "variant identifier"));
}

template <typename Alternative>
Status read_alternative(JsonValue& fields, const RecordSpec<Alternative>& spec, DiffSource& out) {
  auto record = read_record(fields, spec, ExtraElements::kInvalidLength);
  if (!record) return tl::unexpected(record.error());
  out = std::move(*record);
  return {};
}

Status read_source_fields(std::size_t kind, JsonValue& fields, DiffSource& out) {
  switch (kind) {
    case 0:
      return read_alternative(fields, kPatchRecord, out);
    case 1:
      return read_alternative(fields, kUnstagedRecord, out);
    case 2:
      return read_alternative(fields, kStagedRecord, out);
    default:
      return read_alternative(fields, kBranchRecord, out);
  }
}

// --- Parameter records ------------------------------------------------------------------------

constexpr FieldSpec<OpenSessionRequest> kOpenSessionFields[] = {
    {"source", Presence::kRequired,
     [](JsonValue& v, OpenSessionRequest& r) { return read_diff_source(v, r.source); }},
    {"capabilityToken", Presence::kRequired,
     [](JsonValue& v, OpenSessionRequest& r) { return read_string(v, r.capability_token); }},
    {"sessionId", Presence::kOptionalTrailing,
     [](JsonValue& v, OpenSessionRequest& r) { return read_string(v, r.session_id.emplace()); }},
};
constexpr FieldSpec<SessionRequest> kSessionFields[] = {
    {"sessionId", Presence::kRequired,
     [](JsonValue& v, SessionRequest& r) { return read_string(v, r.session_id); }},
    {"capabilityToken", Presence::kRequired,
     [](JsonValue& v, SessionRequest& r) { return read_string(v, r.capability_token); }},
};
constexpr FieldSpec<BranchListRequest> kBranchListFields[] = {
    {"repoRoot", Presence::kRequired,
     [](JsonValue& v, BranchListRequest& r) { return read_string(v, r.repo_root); }},
    {"capabilityToken", Presence::kRequired,
     [](JsonValue& v, BranchListRequest& r) { return read_string(v, r.capability_token); }},
    {"selectedBase", Presence::kOptional,
     [](JsonValue& v, BranchListRequest& r) { return read_string(v, r.selected_base.emplace()); }},
};
constexpr FieldSpec<BranchChangeRequest> kBranchChangeFields[] = {
    {"groupId", Presence::kRequired,
     [](JsonValue& v, BranchChangeRequest& r) { return read_string(v, r.group_id); }},
    {"repoRoot", Presence::kRequired,
     [](JsonValue& v, BranchChangeRequest& r) { return read_string(v, r.repo_root); }},
    {"baseRef", Presence::kRequired,
     [](JsonValue& v, BranchChangeRequest& r) { return read_string(v, r.base_ref); }},
    {"capabilityToken", Presence::kRequired,
     [](JsonValue& v, BranchChangeRequest& r) { return read_string(v, r.capability_token); }},
};

constexpr RecordSpec<OpenSessionRequest> kOpenSessionRecord{"struct OpenSessionRequest",
                                                            kOpenSessionFields};
constexpr RecordSpec<SessionRequest> kSessionRecord{"struct SessionRequest", kSessionFields};
constexpr RecordSpec<BranchListRequest> kBranchListRecord{"struct BranchListRequest",
                                                          kBranchListFields};
constexpr RecordSpec<BranchChangeRequest> kBranchChangeRecord{"struct BranchChangeRequest",
                                                              kBranchChangeFields};

template <typename Params>
Result<DiffCommand> read_params(JsonValue& params, const RecordSpec<Params>& spec) {
  auto record = read_record(params, spec, ExtraElements::kInvalidLength);
  if (!record) return tl::unexpected(record.error());
  return DiffCommand(std::move(*record));
}

// --- Command selection ------------------------------------------------------------------------

// The value of `method`: a command name, or an object whose single key is the name and whose
// value is null or an empty object.
Result<std::size_t> read_method(const JsonValue& value) {
  if (const std::string* name = value.as_string()) return variant_index(*name, kMethodNames);
  if (const JsonObject* object = value.as_object()) {
    if (object->size() != 1) return failure("invalid value: map, expected map with a single key");
    auto index = variant_index(object->front().first, kMethodNames);
    if (!index) return index;
    const JsonValue& content = object->front().second;
    const JsonObject* content_object = content.as_object();
    if (!content.is_null() && !(content_object && content_object->empty())) {
      return failure(invalid_type(content, "unit"));
    }
    return index;
  }
  return failure(invalid_type(value, "string or map"));
}

// The command's parameters; `params` is null when the envelope had none.
Result<DiffCommand> read_command(std::size_t method, JsonValue* params) {
  if (method == 0) {
    if (params && !params->is_null()) {
      return failure(invalid_type(*params, "unit variant DiffCommand::ProtocolHandshake"));
    }
    return DiffCommand(ProtocolHandshake{});
  }
  if (!params) return failure("missing field `params`");
  switch (method) {
    case 1:
      return read_params(*params, kOpenSessionRecord);
    case 2:
      return read_params(*params, kSessionRecord);
    case 3:
      return read_params(*params, kBranchListRecord);
    default:
      return read_params(*params, kBranchChangeRecord);
  }
}

struct CommandEntry {
  bool is_method;
  JsonValue value;
};

// Picks the command out of the `method` and `params` entries, in document order.
Result<DiffCommand> select_command(std::vector<CommandEntry>& entries) {
  auto duplicate = [](const CommandEntry& entry) {
    return failure(entry.is_method ? "duplicate field `method`" : "duplicate field `params`");
  };
  if (entries.empty()) return failure("missing field `method`");
  std::optional<std::size_t> method;
  JsonValue* params = nullptr;
  std::size_t next = 0;
  CommandEntry& first = entries[next++];
  if (first.is_method) {
    auto index = read_method(first.value);
    if (!index) return tl::unexpected(index.error());
    method = *index;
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
    auto index = read_method(second.value);
    if (!index) return tl::unexpected(index.error());
    method = *index;
  }
  auto command = read_command(*method, params);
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
    std::optional<std::size_t> kind;
    JsonObject fields;
    for (auto& member : *object) {
      if (member.first != "kind") {
        fields.push_back(std::move(member));
        continue;
      }
      if (kind) return failure("duplicate field `kind`");
      auto index = read_kind(member.second);
      if (!index) return tl::unexpected(index.error());
      kind = *index;
    }
    if (!kind) return failure("missing field `kind`");
    JsonValue rest(std::move(fields));
    return read_source_fields(*kind, rest, out);
  }
  if (JsonArray* items = value.as_array()) {
    if (items->empty()) return failure("missing field `kind`");
    auto kind = read_kind(items->front());
    if (!kind) return tl::unexpected(kind.error());
    JsonValue rest(JsonArray(std::make_move_iterator(items->begin() + 1),
                             std::make_move_iterator(items->end())));
    return read_source_fields(*kind, rest, out);
  }
  return failure(invalid_type(value, "internally tagged enum DiffSource"));
}

Result<DiffRequest> parse_request(std::string_view bytes) {
  JsonCursor cursor(bytes);
  auto next = cursor.peek();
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
  if (!id) return failure(cursor.error("missing field `id`"));
  if (!version) return failure(cursor.error("missing field `version`"));
  auto command = select_command(command_entries);
  if (!command) return failure(cursor.error(command.error()));
  if (auto end = cursor.expect_end(); !end) return tl::unexpected(end.error());
  return DiffRequest{std::move(*id), *version, std::move(*command)};
}

}  // namespace vorn
