// The per-request context.
//
// The exchange builds one `RequestContext` after the request has been parsed, hands it by
// reference to `handle_command`, and drops it as soon as the command returns. Nothing keeps a
// reference beyond that.
#pragma once

#include <memory>

#include "manifest/manifest_memo.h"
#include "server/commands/permit_semaphore.h"
#include "server/commands/sidecar_config.h"
#include "server/session_files/diff_root.h"

namespace vorn {

struct RequestContext {
  std::shared_ptr<const SidecarConfig> config;
  // The diff root `config->root`, opened once at start-up; every file of the root is reached
  // through it.
  std::shared_ptr<const DiffRoot> diff_root;
  std::shared_ptr<ManifestMemo> manifest_memo = std::make_shared<ManifestMemo>();
  std::shared_ptr<PermitSemaphore> permits = std::make_shared<PermitSemaphore>(kRequestPermits);
};

}  // namespace vorn
