#include "library_session.h"

#include <cstdio>
#include <string>

int CLibrarySession::Open() {
    if (uninitialize_) return 0;
    const auto fail = [this](const std::string &reason) {
        std::fprintf(stderr, "trimel %s: cannot load the library: %s\n", command_, reason.c_str());
        return 1;
    };
    if (!library_.Load()) return fail(library_.Error());
    const auto initialize = library_.Get<decltype(&TRIMEL_Initialize)>("TRIMEL_Initialize");
    const auto uninitialize = library_.Get<decltype(&TRIMEL_UnInitialize)>("TRIMEL_UnInitialize");
    if (!initialize || !uninitialize)
        return fail(library_.Path() + " lacks TRIMEL_Initialize or TRIMEL_UnInitialize");
    initialize();  // always 0
    uninitialize_ = uninitialize;
    return 0;
}

void CLibrarySession::End() {
    if (!uninitialize_) return;
    uninitialize_();  // always 0
    uninitialize_ = nullptr;
}
