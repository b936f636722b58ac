// CWatermarkSettings: the process-wide watermark settings, built on first use by Instance()
// and destroyed at process exit. Holds the display-watermark switch that
// TRIMEL_SetCorvaneWatermark stores; picture capture and conversion read it to decide on
// stamping. Any thread may read and set the switch (a single atomic value).
#pragma once

#include <atomic>
#include <cstdint>

class CWatermarkSettings {
  public:
    // The single settings object of the process.
    static CWatermarkSettings &Instance();

    void SetEnabled(int32_t enable) { enabled_.store(enable, std::memory_order_relaxed); }
    int32_t Enabled() const { return enabled_.load(std::memory_order_relaxed); }

    CWatermarkSettings(const CWatermarkSettings &) = delete;
    CWatermarkSettings &operator=(const CWatermarkSettings &) = delete;

  private:
    CWatermarkSettings() = default;
    std::atomic<int32_t> enabled_{0};
};
