// The kit's four entry points: argument checks, the decoder object in the host's memory,
// and no exception across the C boundary.
#include "ihw265d.h"

#include <cstdlib>
#include <new>

#include "hevc_decoder.h"

namespace {

// Both bounds are inclusive and apply to width and height alike. As they are positive, every
// decoder made through IHW265D_Create gets a pixel limit set on its codec context.
constexpr int kMinSize = 16;
constexpr int kMaxSize = 8192;

// The decoder object lives in memory from the host's allocation function; the block keeps
// the release function with it.
struct Block {
    CHevcDecoder decoder;
    IHW265D_FREE_FXN freeFxn;
    uint32_t channelId;

    Block(const IHW265D_INIT_PARAM &param)
        : decoder(param), freeFxn(param.FreeFxn), channelId(param.uiChannelID) {}
};

// These offsets hold only with 8-byte pointers: iReserved ends at byte 28, padding moves MallocFxn
// to 32, and three pointers end the record at 56. With 4-byte pointers MallocFxn would sit at 28
// and the build stops here.
static_assert(offsetof(IHW265D_INIT_PARAM, MallocFxn) == 32 && sizeof(IHW265D_INIT_PARAM) == 56);
static_assert(offsetof(IHW265D_INARGS, uiTimeStamp) == 16 && sizeof(IHW265D_INARGS) == 32);
static_assert(offsetof(IHW265D_OUTARGS, eFrameType) == 16 &&
              offsetof(IHW265D_OUTARGS, eDecodeStatus) == 20);
static_assert(offsetof(IHW265D_OUTARGS, uiDecWidth) == 24 &&
              offsetof(IHW265D_OUTARGS, uiUVStride) == 36);
// Three plane pointers take bytes 40 to 63 and 28 reserved words another 112, which gives 176.
static_assert(offsetof(IHW265D_OUTARGS, pucOutYUV) == 40 && sizeof(IHW265D_OUTARGS) == 176);

// The release function and channel are copied out first, because the block's fields are gone once
// its destructor has run. The destructor is called by hand since the block was built with
// placement new.
void Release(Block *block) {
    IHW265D_FREE_FXN freeFxn = block->freeFxn;
    const uint32_t channel = block->channelId;
    block->~Block();
    if (freeFxn != nullptr)
        freeFxn(channel, block);
    else
        std::free(block);
}

Block *FromHandle(IH265DEC_HANDLE handle) { return static_cast<Block *>(handle); }

// A flush reads no stream bytes, so IH265D_DECODE_END passes with a null pStream or zero length.
bool ValidDecodeArguments(IH265DEC_HANDLE handle, const IHW265D_INARGS *in, IHW265D_OUTARGS *out) {
    return handle != nullptr && in != nullptr && out != nullptr &&
           (in->eDecodeMode == IH265D_DECODE_END ||
            (in->pStream != nullptr && in->uiStreamLen > 0));
}

}  // namespace

extern "C" IHW265D_EXPORT int32_t IHW265D_Create(IH265DEC_HANDLE *handle,
                                                 const IHW265D_INIT_PARAM *param) {
    if (handle == nullptr) return IHW265D_ERR_ARGUMENT;
    *handle = nullptr;
    // The last test refuses a lone MallocFxn or FreeFxn, so memory is never taken from one
    // allocator and returned to another.
    if (param == nullptr || param->iMaxWidth < kMinSize || param->iMaxWidth > kMaxSize ||
        param->iMaxHeight < kMinSize || param->iMaxHeight > kMaxSize ||
        (param->MallocFxn == nullptr) != (param->FreeFxn == nullptr))
        return IHW265D_ERR_ARGUMENT;
    try {
        void *memory = param->MallocFxn != nullptr
                           ? param->MallocFxn(param->uiChannelID, sizeof(Block))
                           : std::malloc(sizeof(Block));
        if (memory == nullptr) return IHW265D_ERR_MEMORY;
        // The constructor reports a codec failure through OpenResult instead of throwing, so the
        // block is complete either way and Release can take it down.
        Block *block = new (memory) Block(*param);
        const int32_t result = block->decoder.OpenResult();
        if (result != IHW265D_OK) {
            Release(block);
            return result;
        }
        *handle = block;
        return IHW265D_OK;
    } catch (...) {
        return IHW265D_ERR_MEMORY;
    }
}

extern "C" IHW265D_EXPORT int32_t IHW265D_DecodeFrame(IH265DEC_HANDLE handle,
                                                      const IHW265D_INARGS *in,
                                                      IHW265D_OUTARGS *out) {
    if (!ValidDecodeArguments(handle, in, out)) return IHW265D_ERR_ARGUMENT;
    try {
        return FromHandle(handle)->decoder.DecodeFrame(*in, *out);
    } catch (...) {
        return IHW265D_ERR_MEMORY;
    }
}

extern "C" IHW265D_EXPORT int32_t IHW265D_DecodeAU(IH265DEC_HANDLE handle, const IHW265D_INARGS *in,
                                                   IHW265D_OUTARGS *out) {
    // DecodeByUnits has no flush path, so the end mode is refused here; draining goes through
    // IHW265D_DecodeFrame.
    if (!ValidDecodeArguments(handle, in, out) || in->eDecodeMode == IH265D_DECODE_END)
        return IHW265D_ERR_ARGUMENT;
    // Splitting the input and gathering units grow vectors, which can throw when memory runs out.
    try {
        return FromHandle(handle)->decoder.DecodeByUnits(*in, *out);
    } catch (...) {
        return IHW265D_ERR_MEMORY;
    }
}

extern "C" IHW265D_EXPORT int32_t IHW265D_Delete(IH265DEC_HANDLE handle) {
    if (handle == nullptr) return IHW265D_ERR_ARGUMENT;
    Release(FromHandle(handle));
    return IHW265D_OK;
}
