// CTileScaler: puts a reader's decoded picture into one tile of the composed picture when the
// picture has another size than the tile (a merge of recordings of different sizes): scaled
// to fit the tile with its aspect kept, centred, the bars around it black. Used by the
// conversion's worker thread only (one scaler per conversion source).
#pragma once

#include <cstdint>
#include <vector>

#include "common/status.h"

class CSrcFile;
struct SwsContext;

class CTileScaler {
  public:
    CTileScaler() = default;
    ~CTileScaler();
    CTileScaler(const CTileScaler &) = delete;
    CTileScaler &operator=(const CTileScaler &) = delete;

    // Writes the reader's current picture into the tile (tileWidth x tileHeight at y, u, v,
    // rows of stride bytes for Y and stride / 2 for U and V). kOk when written; kNoPicture
    // without a picture, kRefused for an empty tile, kFailed when the scaler could not be set
    // up or scale (the tile is then left as it was, or black around a partial picture).
    trimel::Status Compose(CSrcFile &reader, uint8_t *y, uint8_t *u, uint8_t *v, int32_t stride,
                           int32_t tileWidth, int32_t tileHeight);

  private:
    std::vector<uint8_t> picture_;  // the reader's picture at its own size, Y then U and V
    SwsContext *context_ = nullptr;
};
