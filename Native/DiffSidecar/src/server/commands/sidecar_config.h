// The configuration fixed by the command line of `rpc`, kept for every request.
#pragma once

#include <string>

namespace vorn {

struct SidecarConfig {
  std::string root;  // the diff root exactly as given after --root
  std::string vorn;  // the host tool exactly as given after --vorn
};

}  // namespace vorn
