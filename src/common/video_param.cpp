#include "common/video_param.h"

#include <atomic>

namespace trimel {

namespace {
std::atomic<int32_t> g_videoParam{0};
}  // namespace

void SetVideoParam(int32_t value) { g_videoParam.store(value, std::memory_order_relaxed); }

int32_t GetVideoParam() { return g_videoParam.load(std::memory_order_relaxed); }

}  // namespace trimel
