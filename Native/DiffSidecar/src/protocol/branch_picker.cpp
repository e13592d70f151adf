// Reading the host tool's branch list and writing it back into the `branches` result.
#include "protocol/branch_picker.h"

#include "protocol/json_writer.h"
#include "protocol/record_reader.h"

namespace vorn {
namespace {

// Each confidence by its name.
struct ConfidenceName {
  // Each name read by `read_confidence` and written by `write_branch_list_result` comes from this
  // one table, so a new `Confidence` needs a row here to be readable and writable.
  std::string_view name;
  Confidence value;
};
constexpr ConfidenceName kConfidences[] = {{"high", Confidence::kHigh}, {"low", Confidence::kLow}};

// Looks the value up in `kConfidences` by a linear scan. A value with no row gives an empty view,
// which the writer would then write out as an empty string.
std::string_view confidence_name(Confidence confidence) {
  for (const ConfidenceName& row : kConfidences) {
    if (row.value == confidence) return row.name;
  }
  return {};
}

// A confidence is "high" or "low", or an object whose single key is one of them with a null value.
Status read_confidence(JsonValue& value, std::optional<Confidence>& out) {
  // A plain string is taken as the name at once. For an object, `name` is pointed at its single
  // key, which lives inside `value`.
  const std::string* name = value.as_string();
  if (const JsonObject* object = value.as_object()) {
    // The object form needs exactly one key: `{}` and `{"high": null, "low": null}` both fail
    // here.
    if (object->size() != 1) return failure("invalid value: map, expected map with a single key");
    if (!object->front().second.is_null()) {
      return failure(invalid_type(object->front().second, "unit variant"));
    }
    name = &object->front().first;
  }
  // Numbers, booleans, arrays and null reach this point with no name and are refused as the wrong
  // type.
  if (!name) return failure(invalid_type(value, "string or map"));
  auto row = find_variant(*name, kConfidences);
  // An unknown name such as "medium" fails with `find_variant`'s own message, passed on unchanged.
  if (!row) return tl::unexpected(row.error());
  out = (*row)->value;
  return {};
}

// Read in place: the tool's list may be long, and is never held as a parsed tree.
constexpr FieldSpec<BranchPickerRow> kRowFields[] = {
    string_field_in_place<&BranchPickerRow::ref>("ref"),
    string_field_in_place<&BranchPickerRow::label>("label"),
    string_field_in_place<&BranchPickerRow::secondary>("secondary", Presence::kOptional),
    string_field_in_place<&BranchPickerRow::reason>("reason", Presence::kOptional),
    {"confidence", Presence::kOptional,
     [](JsonValue& v, BranchPickerRow& r) { return read_confidence(v, r.confidence); }},
    field<&BranchPickerRow::current>("current", Presence::kOptional),
    string_field_in_place<&BranchPickerRow::worktree_dir>("worktreeDir", Presence::kOptional),
};
// The list readers below take this spec, so each row is read straight from the stream.
constexpr RecordSpec<BranchPickerRow> kRowRecord{"struct BranchPickerRow", kRowFields};

constexpr FieldSpec<BranchPickerGroup> kGroupFields[] = {
    string_field_in_place<&BranchPickerGroup::id>("id"),
    string_field_in_place<&BranchPickerGroup::label>("label"),
    {"rows", Presence::kRequired, nullptr,
     [](RecordStream& s, BranchPickerGroup& r) {
       // With a null value reader, the field is read only through this stream callback, one row
       // record at a time, so the rows never exist as a parsed tree.
       return s.read_list(kRowRecord, ExtraElements::kTrailingCharacters, r.rows);
     }},
};
constexpr RecordSpec<BranchPickerGroup> kGroupRecord{"struct BranchPickerGroup", kGroupFields};

constexpr FieldSpec<BranchListResult> kListFields[] = {
    {"groups", Presence::kRequired, nullptr,
     [](RecordStream& s, BranchListResult& r) {
       return s.read_list(kGroupRecord, ExtraElements::kTrailingCharacters, r.groups);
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

// A failure in any group or row fails the whole result: no partial list comes back.
Result<BranchListResult> parse_branch_list_result(std::string_view output) {
  return read_record_document(output, kListRecord);
}

// Keys are written in the same order as the field tables above. Required strings are always
// written, optional fields only when set, and empty `groups` or `rows` vectors become `[]`.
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
      // A confidence read in the object form `{"high": null}` is written back as the plain string
      // "high".
      if (row.confidence) {
        w.key("confidence");
        w.string(confidence_name(*row.confidence));
      }
      // An explicit `false` is written as `false`; only an absent value is left out.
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
