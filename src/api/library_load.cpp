// Library load: runs once when libtrimel.so is attached to a process.
// Called by the dynamic loader on the loading thread, before any export is used.
#include <cstdint>

namespace {

// Placeholder until the start-up steps (module handle, log name) are in place.
[[gnu::constructor]] void OnLibraryLoad() {}

}  // namespace
