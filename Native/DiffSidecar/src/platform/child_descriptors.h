// Descriptors a child process must not inherit.
//
// Called in a freshly forked child, before exec: marks every descriptor above standard error
// close-on-exec, so the program receives only its three standard streams whatever the sidecar
// itself inherited. Only async-signal-safe calls are made; failures are ignored.
#pragma once

namespace vorn {

void close_inherited_descriptors_on_exec() noexcept;

}  // namespace vorn
