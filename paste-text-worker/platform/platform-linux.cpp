// On Linux the pasteboards and the declared types both come from the user's pasteboard store.
#include "pasteboard_store.h"
#include "platform.h"

namespace paste::platform {

PlatformServices& systemPlatform() {
  // Never destroyed: a handler on the background thread may still run while main() returns.
  static PlatformServices* services = [] {
    std::string directory = userPasteboardStoreDirectory();
    auto* store = new PasteboardStore(directory);
    auto* registry = new StoreTypeRegistry(directory);
    return new PlatformServices{*store, *registry};
  }();
  return *services;
}

}  // namespace paste::platform
