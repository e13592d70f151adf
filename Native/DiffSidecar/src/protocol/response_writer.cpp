// The compact response form: envelope, results, sources and errors.
#include "protocol/response_writer.h"

#include <utility>

namespace vorn {
namespace {

void write_result(JsonWriter& w, const DiffResult& result) {
  struct ResultWriter {
    JsonWriter& w;
    // Nothing is read from the result: the payload is the fixed protocol version 1 and each entry
    // of `kHandshakeCapabilities`, in array order.
    void operator()(const HandshakeResult&) const {
      serialize_type_field(w, "handshake");
      w.key("value");
      w.begin_object();
      w.key("protocolVersion");
      w.unsigned_number(1);
      w.key("capabilities");
      w.begin_array();
      for (const char* capability : kHandshakeCapabilities) w.string(capability);
      w.end_array();
      w.end_object();
    }
    void operator()(const SessionOpenedResult& opened) const {
      serialize_type_field(w, "sessionOpened");
      w.key("value");
      w.begin_object();
      w.key("sessionId");
      w.string(opened.session_id);
      // Only the patch's `id` and `byteLength` come from the result; `mediaType` and `revision`
      // are fixed.
      w.key("patch");
      w.begin_object();
      w.key("id");
      w.string(opened.patch.id);
      w.key("mediaType");
      w.string("text/x-diff");
      w.key("byteLength");
      // An unknown length is still written, as null, so the key is always present.
      if (opened.patch.byte_length) {
        w.unsigned_number(*opened.patch.byte_length);
      } else {
        w.null();
      }
      w.key("revision");
      w.unsigned_number(1);
      w.end_object();
      w.key("source");
      write_diff_source(w, opened.source);
      w.key("generatedPaths");
      w.begin_array();
      for (const std::string& path : opened.generated_paths) w.string(path);
      w.end_array();
      w.end_object();
    }
    // Only the tag is written; there is no `value` key, not even a null one.
    void operator()(const SessionClosedResult&) const { serialize_type_field(w, "sessionClosed"); }
    void operator()(const BranchListResult& branches) const {
      serialize_type_field(w, "branches");
      w.key("value");
      write_branch_list_result(w, branches);
    }
    void operator()(const NavigationResult& navigation) const {
      serialize_type_field(w, "navigation");
      w.key("value");
      w.begin_object();
      w.key("url");
      w.string(navigation.url);
      w.end_object();
    }
  };
  // Each result is one object whose `type` tag names the variant alternative; every alternative
  // except `sessionClosed` adds its payload under `value`. The visitor writes only keys and
  // values, so the braces are opened and closed here.
  w.begin_object();
  std::visit(ResultWriter{w}, result);
  w.end_object();
}

}  // namespace

void serialize_type_field(JsonWriter& writer, std::string_view name) {
  writer.key("type");
  writer.string(name);
}

void serialize_kind_field(JsonWriter& writer, std::string_view name) {
  writer.key("kind");
  writer.string(name);
}

// A source is an object tagged by `kind`: `path` for patch sources, `repoRoot` for the other
// three.
void write_diff_source(JsonWriter& w, const DiffSource& source) {
  struct SourceWriter {
    JsonWriter& w;
    void operator()(const PatchSource& s) const {
      serialize_kind_field(w, "patch");
      w.key("path");
      w.string(s.path);
    }
    void operator()(const UnstagedSource& s) const {
      serialize_kind_field(w, "unstaged");
      w.key("repoRoot");
      w.string(s.repo_root);
    }
    void operator()(const StagedSource& s) const {
      serialize_kind_field(w, "staged");
      w.key("repoRoot");
      w.string(s.repo_root);
    }
    void operator()(const BranchSource& s) const {
      serialize_kind_field(w, "branch");
      w.key("repoRoot");
      w.string(s.repo_root);
      // Unlike `byteLength`, an absent base is left out rather than written as null.
      if (s.base_ref) {
        w.key("baseRef");
        w.string(*s.base_ref);
      }
    }
  };
  w.begin_object();
  std::visit(SourceWriter{w}, source);
  w.end_object();
}

std::string serialize_response(const DiffResponse& response) {
  JsonWriter w(JsonWriter::Style::kCompact);
  w.begin_object();
  w.key("id");
  w.string(response.id);
  w.key("version");
  w.unsigned_number(1);
  w.key("result");
  // Result and error are written independently, each as null when absent, so a response holding
  // neither carries two nulls.
  if (response.result) {
    write_result(w, *response.result);
  } else {
    w.null();
  }
  w.key("error");
  if (response.error) {
    w.begin_object();
    w.key("code");
    w.string(response.error->code);
    w.key("message");
    w.string(response.error->message);
    w.end_object();
  } else {
    w.null();
  }
  w.end_object();
  return std::move(w).take();
}

// The code and message are copied into owned strings, so the views need only live for this call.
DiffResponse error_reply(std::string id, std::string_view code, std::string_view message) {
  return DiffResponse{std::move(id), std::nullopt,
                      DiffError{std::string(code), std::string(message)}};
}

}  // namespace vorn
