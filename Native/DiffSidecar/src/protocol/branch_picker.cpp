// Reading the host tool's branch list and writing it back into the `branches` result.
#include "protocol/branch_picker.h"

#include <array>

#include "protocol/json_writer.h"
#include "protocol/record_reader.h"

namespace vorn {
namespace {

constexpr std::array<std::string_view, 2> kConfidenceNames = {"high", "low"};

// A confidence is "high" or "low", or an object whose single key is one of them with a null value.
Status read_confidence(JsonValue& value, std::optional<Confidence>& out) {
  const std::string* name = value.as_string();
  if (const JsonObject* object = value.as_object()) {
    if (object->size() != 1) return failure("invalid value: map, expected map with a single key");
    if (!object->front().second.is_null()) {
      return failure(invalid_type(object->front().second, "unit variant"));
    }
    name = &object->front().first;
  }
  if (!name) return failure(invalid_type(value, "string or map"));
  auto index = variant_index(*name, kConfidenceNames);
  if (!index) return tl::unexpected(index.error());
  out = *index == 0 ? Confidence::kHigh : Confidence::kLow;
  return {};
}

constexpr FieldSpec<BranchPickerRow> kRowFields[] = {
    {"ref", Presence::kRequired,
     [](JsonValue& v, BranchPickerRow& r) { return read_string(v, r.ref); }},
    {"label", Presence::kRequired,
     [](JsonValue& v, BranchPickerRow& r) { return read_string(v, r.label); }},
    {"secondary", Presence::kOptional,
     [](JsonValue& v, BranchPickerRow& r) { return read_string(v, r.secondary.emplace()); }},
    {"reason", Presence::kOptional,
     [](JsonValue& v, BranchPickerRow& r) { return read_string(v, r.reason.emplace()); }},
    {"confidence", Presence::kOptional,
     [](JsonValue& v, BranchPickerRow& r) { return read_confidence(v, r.confidence); }},
    {"current", Presence::kOptional,
     [](JsonValue& v, BranchPickerRow& r) { return read_bool(v, r.current.emplace()); }},
    {"worktreeDir", Presence::kOptional,
     [](JsonValue& v, BranchPickerRow& r) { return read_string(v, r.worktree_dir.emplace()); }},
};
constexpr RecordSpec<BranchPickerRow> kRowRecord{"struct BranchPickerRow", kRowFields};

constexpr FieldSpec<BranchPickerGroup> kGroupFields[] = {
    {"id", Presence::kRequired,
     [](JsonValue& v, BranchPickerGroup& r) { return read_string(v, r.id); }},
    {"label", Presence::kRequired,
     [](JsonValue& v, BranchPickerGroup& r) { return read_string(v, r.label); }},
    {"rows", Presence::kRequired,
     [](JsonValue& v, BranchPickerGroup& r) {
       return read_record_list(v, kRowRecord, ExtraElements::kTrailingCharacters, r.rows);
     }},
};
constexpr RecordSpec<BranchPickerGroup> kGroupRecord{"struct BranchPickerGroup", kGroupFields};

constexpr FieldSpec<BranchListResult> kListFields[] = {
    {"groups", Presence::kRequired,
     [](JsonValue& v, BranchListResult& r) {
       return read_record_list(v, kGroupRecord, ExtraElements::kTrailingCharacters, r.groups);
     }},
};
constexpr RecordSpec<BranchListResult> kListRecord{"struct BranchListResult", kListFields};

void write_optional_string(JsonWriter& w, std::string_view key,
                           const std::optional<std::string>& value) {
  if (!value) return;
  w.key(key);
  w.string(*value);
}

}  // namespace

Result<BranchListResult> parse_branch_list_result(std::string_view output) {
  return read_record_document(output, kListRecord);
}

void write_branch_list_result(JsonWriter& w, const BranchListResult& result) {
  w.begin_object();
  w.key("groups");
  w.begin_array();
  for (const BranchPickerGroup& group : result.groups) {
    w.begin_object();
    w.key("id");
    w.string(group.id);
    w.key("label");
    w.string(group.label);
    w.key("rows");
    w.begin_array();
    for (const BranchPickerRow& row : group.rows) {
      w.begin_object();
      w.key("ref");
      w.string(row.ref);
      w.key("label");
      w.string(row.label);
      write_optional_string(w, "secondary", row.secondary);
      write_optional_string(w, "reason", row.reason);
      if (row.confidence) {
        w.key("confidence");
        w.string(kConfidenceNames[*row.confidence == Confidence::kHigh ? 0 : 1]);
      }
      if (row.current) {
        w.key("current");
        w.boolean(*row.current);
      }
      write_optional_string(w, "worktreeDir", row.worktree_dir);
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

}  // namespace vorn
