// The services of the platform that the decision and the modes use, gathered in one place.
//
// systemPlatform() gives the real ones: on Linux the user's pasteboard store and the type registry
// that knows its declared types. Tests build a PlatformServices over fakes.
#pragma once

#include "pasteboard.h"
#include "type_registry.h"

namespace paste::platform {

struct PlatformServices {
  PasteboardServer& pasteboards;
  const TypeRegistry& types;
};

// The process's platform services, created on first use and never destroyed.
PlatformServices& systemPlatform();

}  // namespace paste::platform
