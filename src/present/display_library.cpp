/*
 * Builds a call table whose slots can be called even when the library or one of its functions is
 * absent. A new table holds a stub in each slot, and a successful load then replaces those whose
 * symbol is found. Both passes expand the same function list, so a name added there gets its stub
 * and its lookup together.
 */
#include "present/display_library.h"

#include "common/auto_lock.h"

#include "common/debug_trace.h"
#include "common/paths.h"

namespace {

constexpr int kFailure = 1;

// Declared without a body, so a listed function that does not return int stops the build.
template <typename Fn>
struct Fallback;

// Any function the library lacks: a failure result, nothing else happens.
template <typename... Args>
struct Fallback<int(Args...)> {
    static int Call(Args...) { return kFailure; }
};

// Opening without the library gives no handle.
int NoHandle(PRISMO_HANDLE *handle) {
    if (handle != nullptr) *handle = 0;
    return kFailure;
}

// Mosaic and right-click results: no mosaic.
int NoMosaic(PRISMO_HANDLE, PRISMO_MOSAIC) { return -1; }
int NoMosaicHit(PRISMO_HANDLE, PRISMO_VALUE, PRISMO_VALUE) { return -1; }

PrismoCalls FallbackCalls() {
    PrismoCalls calls;
#define TRIMEL_PRISMO_FALLBACK(name) calls.name = &Fallback<PRISMO_##name##_fn>::Call;
    TRIMEL_PRISMO_FUNCTIONS(TRIMEL_PRISMO_FALLBACK)
#undef TRIMEL_PRISMO_FALLBACK
    calls.DWOpenDraw = &NoHandle;
    calls.WVOpenWave = &NoHandle;
    calls.DWSetMosaics = &NoMosaic;
    calls.DWSetRClickPt = &NoMosaicHit;
    return calls;
}

}  // namespace

CDisplayLibrary &CDisplayLibrary::Instance() {
    static CDisplayLibrary instance;
    static std::once_flag loaded;
    // Concurrent first callers wait here until the load has ended, so none gets the table while
    // its slots are being written.
    std::call_once(loaded, [] {
        const std::string folder = trimel::GetModuleDirectory(trimel::GetLibraryModule());
        const std::string soname = folder + kSoName;
        instance.Load(trimel::FileExists(soname) ? soname : folder + kFileName);
    });
    return instance;
}

CDisplayLibrary::CDisplayLibrary() : calls_(FallbackCalls()) {}

bool CDisplayLibrary::Load(const std::string &path) {
    CAutoLock guard(&mutex_);
    // A failed first attempt counts as well: later calls return false without trying their path.
    if (attempted_) return library_.IsLoaded();
    attempted_ = true;
    if (!library_.Load(path)) {
        DebugTrace("display library %s not loaded (%d): %s", path.c_str(), library_.ErrorCode(),
                   library_.ErrorText().c_str());
        return false;
    }
#define TRIMEL_PRISMO_LOOKUP(name) \
    if (auto fn = library_.Function<PRISMO_##name##_t>("PRISMO_" #name)) calls_.name = fn;
    TRIMEL_PRISMO_FUNCTIONS(TRIMEL_PRISMO_LOOKUP)
#undef TRIMEL_PRISMO_LOOKUP
    return true;
}

bool CDisplayLibrary::IsLoaded() const {
    CAutoLock guard(&mutex_);
    return library_.IsLoaded();
}
