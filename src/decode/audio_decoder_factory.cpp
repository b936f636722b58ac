/*
 * Maps audio type numbers to decoder objects and opens them before handing them over.
 * MakeAudioDecoder goes by the given type and parameter, while MakeAudioDecoderForFrame sets the
 * parameter itself, for types 0 and 2 with the help of the first frame's header. The numbering
 * differs between the two: type 5 is G.711 in the first and null in the second.
 */
#include "decode/audio_decoder_factory.h"

#include "decode/adec_faad.h"
#include "decode/adec_g711.h"
#include "decode/adec_his.h"

namespace {

std::unique_ptr<CADEC> MakeFaad(int parameter, bool rawAac) {
    auto decoder = std::make_unique<CADECFaad>(parameter);
    // Set before Opened runs, because CADECFaad::Open reads the flag when it configures FAAD2.
    decoder->SetRawAac(rawAac);
    return decoder;
}

std::unique_ptr<CADEC> Opened(std::unique_ptr<CADEC> decoder) {
    // CADECG711 returns 0 from a normal Open, so 0 does not mean failure for every decoder.
    if (decoder) decoder->Open();  // owners ignore the open result
    return decoder;
}

// Length of the voice-engine frame the first bytes announce; 0 when too short to tell.
int AnnouncedLength(const uint8_t *frame, int length) {
    if (frame == nullptr || length < 3) return 0;
    return 4 + 2 * frame[2];
}

}  // namespace

std::unique_ptr<CADEC> MakeAudioDecoder(int audioType, int parameter, bool rawAac) {
    switch (audioType) {
        case 4:
            return Opened(MakeFaad(parameter, rawAac));
        case 5:
        case 6:
            return Opened(std::make_unique<CADECG711>(audioType));
        case -2:
            return nullptr;
        default:
            return Opened(std::make_unique<CADECHis>(audioType, parameter));
    }
}

std::unique_ptr<CADEC> MakeAudioDecoderForFrame(int audioType, const uint8_t *frame, int length,
                                                bool rawAac) {
    const int announced = AnnouncedLength(frame, length);
    switch (audioType) {
        case 0:
            // Third bytes 42 and 82 announce 88 and 168 (DVI4); 50 and 100 announce 104 and 204
            // (G.726 at 40 kbit/s). Other lengths, and a null or too short frame, lead to AAC.
            if (announced == 88 || announced == 168)
                return Opened(std::make_unique<CADECHis>(1, 1));
            if (announced == 104 || announced == 204)
                return Opened(std::make_unique<CADECHis>(2, 1));
            return Opened(MakeFaad(3, rawAac));
        case 1:
            return Opened(std::make_unique<CADECHis>(1, 1));
        case 2:
            return Opened(std::make_unique<CADECHis>(2, announced == 104 ? 1 : 2));
        case 3:
            return Opened(std::make_unique<CADECHis>(3, 5));
        case 4:
            return Opened(MakeFaad(2, false));
        default:
            return nullptr;
    }
}
