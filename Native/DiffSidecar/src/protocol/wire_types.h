// The records of the request/response protocol between the host and the sidecar.
//
// A request is one `DiffRequest` read by `parse_request` (request_reader.h); the answer is one
// `DiffResponse` written by `serialize_response` (response_writer.h). Optional fields are
// `std::optional`; how each one is written (left out or null) is the writer's business.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/branch_picker.h"

namespace vorn {

// What a session diffs, tagged by `kind`.
struct PatchSource {
  std::string path;

  bool operator==(const PatchSource&) const = default;
};
struct UnstagedSource {
  std::string repo_root;

  bool operator==(const UnstagedSource&) const = default;
};
struct StagedSource {
  std::string repo_root;

  bool operator==(const StagedSource&) const = default;
};
struct BranchSource {
  std::string repo_root;
  std::optional<std::string> base_ref;

  bool operator==(const BranchSource&) const = default;
};
using DiffSource = std::variant<PatchSource, UnstagedSource, StagedSource, BranchSource>;

// Parameter records of the five commands.
struct ProtocolHandshake {};
struct OpenSessionRequest {
  DiffSource source;
  std::string capability_token;
  std::optional<std::string> session_id;
};
struct SessionRequest {
  std::string session_id;
  std::string capability_token;
};
struct BranchListRequest {
  std::string repo_root;
  std::string capability_token;
  std::optional<std::string> selected_base;
};
struct BranchChangeRequest {
  std::string group_id;
  std::string repo_root;
  std::string base_ref;
  std::string capability_token;
};
using DiffCommand = std::variant<ProtocolHandshake, OpenSessionRequest, SessionRequest,
                                 BranchListRequest, BranchChangeRequest>;

struct DiffRequest {
  std::string id;
  std::uint32_t version = 0;
  DiffCommand command;
};

// Results.
struct HandshakeResult {};  // constant: protocolVersion 1 and the three capabilities
struct PatchResource {
  std::string id;  // the viewer URL of the patch
  std::optional<std::uint64_t> byte_length;
};
struct SessionOpenedResult {
  std::string session_id;
  PatchResource patch;
  DiffSource source;
  std::vector<std::string> generated_paths;
};
struct SessionClosedResult {};
struct NavigationResult {
  std::string url;
};
using DiffResult = std::variant<HandshakeResult, SessionOpenedResult, SessionClosedResult,
                                BranchListResult, NavigationResult>;

struct DiffError {
  std::string code;
  std::string message;
};

struct DiffResponse {
  std::string id;
  std::optional<DiffResult> result;
  std::optional<DiffError> error;
};

// The response of `protocolHandshake` and of `handshake` mode.
inline constexpr const char* kHandshakeCapabilities[] = {"resource.stream", "transport.webkit",
                                                         "transport.stdio"};

}  // namespace vorn
