/*
 * ihw265d.h - the H.265 decoder kit: create a decoder, decode frames (Annex-B byte streams),
 * delete it. libtrimel_hevc.so exports the four functions below.
 *
 * One decoder handle is used by one thread at a time; different handles are independent.
 * The planes of a delivered picture belong to the decoder and stay valid until the next
 * decode call on that handle or its deletion. Pictures are 8-bit 4:2:0 in limited range
 * (other formats of the stream are converted, full-range pictures mapped into limited range).
 *
 * On a 64-bit system the records keep their 32-bit fields and offsets up to the first
 * pointer; pointers are 8 bytes wide (offsets in the comments).
 */
#ifndef IHW265D_H
#define IHW265D_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define IHW265D_EXPORT __attribute__((visibility("default")))
#else
#define IHW265D_EXPORT
#endif

typedef void *IH265DEC_HANDLE;

/* Memory and log functions the host gives the kit (channel id first). */
typedef void *(*IHW265D_MALLOC_FXN)(uint32_t channelId, uint32_t size);
typedef void (*IHW265D_FREE_FXN)(uint32_t channelId, void *memory);
typedef void (*IHW265D_LOG_FXN)(uint32_t channelId, int32_t level, const char *text);

/* Results. */
enum {
    IHW265D_OK = 0,
    IHW265D_ERR_ARGUMENT = -1, /* null pointer, size out of range */
    IHW265D_ERR_MEMORY = -2,   /* no memory for the decoder */
    IHW265D_ERR_CODEC = -3,    /* the decoder engine could not be opened */
    IHW265D_ERR_STREAM = -4    /* the input could not be decoded */
};

/* Thread types and output orders of the create record. */
enum { IH265D_SINGLE_THREAD = 0, IH265D_MULTI_THREAD = 1 };
enum { IH265D_DECODE_ORDER = 0, IH265D_DISPLAY_ORDER = 1 };

/* Create record (all fields zero before filling). */
typedef struct IHW265D_INIT_PARAM {
    uint32_t uiChannelID;         /*  0 passed back to the memory and log functions */
    int32_t iMaxWidth;            /*  4 largest picture width (16..8192) */
    int32_t iMaxHeight;           /*  8 largest picture height (16..8192) */
    int32_t iMaxRefNum;           /* 12 reference pictures (accepted, informative) */
    int32_t eThreadType;          /* 16 IH265D_SINGLE_THREAD or IH265D_MULTI_THREAD (accepted;
                                         decoding runs on the caller's thread) */
    int32_t eOutputOrder;         /* 20 IH265D_DISPLAY_ORDER or IH265D_DECODE_ORDER */
    int32_t iReserved;            /* 24 */
    IHW265D_MALLOC_FXN MallocFxn; /* 32 memory for the decoder object; null: the heap */
    IHW265D_FREE_FXN FreeFxn;     /* 40 releases it; null: the heap */
    IHW265D_LOG_FXN LogFxn;       /* 48 kit messages; null: none */
} IHW265D_INIT_PARAM;

/* Decode modes. */
enum { IH265D_DECODE = 0, IH265D_DECODE_END = 1 };

/* Decode input record. */
typedef struct IHW265D_INARGS {
    const uint8_t *pStream; /*  0 the frame's bytes (Annex-B NAL units) */
    uint32_t uiStreamLen;   /*  8 their count */
    uint32_t uiReserved0;   /* 12 */
    uint64_t uiTimeStamp;   /* 16 milliseconds, handed back with the picture */
    int32_t eDecodeMode;    /* 24 IH265D_DECODE; IH265D_DECODE_END flushes: hands out the
                               newest held picture, drops the others and leaves the decoder
                               ready for a new stream */
    uint32_t uiReserved;    /* 28 */
} IHW265D_INARGS;

/* Frame kinds and decode statuses of the output record. */
enum { IH265D_KEY_FRAME = 0, IH265D_OTHER_FRAME = 1 };
enum { IH265D_GETDISPLAY = 0, IH265D_NEED_MORE_BITS = 1 };

/* Decode output record (zeroed by the caller before each call). */
typedef struct IHW265D_OUTARGS {
    uint32_t uiChannelID;    /*  0 */
    uint32_t uiBytsConsumed; /*  4 input bytes used */
    uint64_t uiTimeStamp;    /*  8 time stamp of the delivered picture */
    int32_t eFrameType;      /* 16 IH265D_KEY_FRAME for a key (IRAP) picture */
    int32_t eDecodeStatus;   /* 20 IH265D_GETDISPLAY when a picture is delivered */
    uint32_t uiDecWidth;     /* 24 */
    uint32_t uiDecHeight;    /* 28 */
    uint32_t uiYStride;      /* 32 */
    uint32_t uiUVStride;     /* 36 */
    uint8_t *pucOutYUV[3];   /* 40, 48, 56: Y, U, V */
    uint32_t uiReserved[28]; /* 64 .. 175 */
} IHW265D_OUTARGS;

/* Creates a decoder into *handle (null on failure). IHW265D_OK or an error. */
typedef int32_t IHW265D_Create_fn(IH265DEC_HANDLE *handle, const IHW265D_INIT_PARAM *param);
/* Decodes one frame given whole (all NAL units of one access unit). IHW265D_OK also when no
 * picture is ready yet (status IH265D_NEED_MORE_BITS); an error when the frame was refused. */
typedef int32_t IHW265D_DecodeFrame_fn(IH265DEC_HANDLE handle, const IHW265D_INARGS *in,
                                       IHW265D_OUTARGS *out);
/* The second entry: walks the input NAL unit by NAL unit, skipping units the decoder
 * refuses, and delivers the last picture they complete. For frames DecodeFrame refused. */
typedef int32_t IHW265D_DecodeAU_fn(IH265DEC_HANDLE handle, const IHW265D_INARGS *in,
                                    IHW265D_OUTARGS *out);
/* Deletes the decoder; IHW265D_OK, or an argument error for a null handle. */
typedef int32_t IHW265D_Delete_fn(IH265DEC_HANDLE handle);

IHW265D_EXPORT IHW265D_Create_fn IHW265D_Create;
IHW265D_EXPORT IHW265D_DecodeFrame_fn IHW265D_DecodeFrame;
IHW265D_EXPORT IHW265D_DecodeAU_fn IHW265D_DecodeAU;
IHW265D_EXPORT IHW265D_Delete_fn IHW265D_Delete;

#ifdef __cplusplus
}
#endif

#endif /* IHW265D_H */
