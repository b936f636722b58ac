// Script of a test-double recording plugin: the results each FOLIX_* function gives, what it
// received last and how often it was called. Every double exports TESTDOUBLE_Script() to hand
// its script to the test, which opens the double's file itself to reach that instance.
#pragma once

#include <cstdint>

#include "folix.h"

// kInitialize, kUnInitialize, ...: one value per plugin function, in the order of the list.
enum DoubleFunction {
#define DOUBLE_FUNCTION_ID(name) k##name,
    FOLIX_FUNCTIONS(DOUBLE_FUNCTION_ID)
#undef DOUBLE_FUNCTION_ID
        kDoubleFunctionCount
};

using DoubleJournal = void (*)(void *user, const char *plugin, DoubleFunction call);

struct DoubleScript {
    int results[kDoubleFunctionCount];
    int calls[kDoubleFunctionCount];
    DoubleJournal journal;  // told of every call, with the double's file name
    void *journalUser;

    FOLIX_VALUE values[6];  // search and check values of the last such call
    char path[512];         // path of the last open, name check or copy source
    char destination[512];  // copy destination
    int failIfExists;
    int channel;
    int paramCount;
    int openFlag;
    char firstParam[40];

    FOLIX_HANDLE openHandle;  // stored through the handle pointer by every open
    FOLIX_HANDLE lastHandle;  // handle given to the last FE call
    uint32_t seekLow;
    uint32_t seekHigh;
    uint32_t frameTypes;  // given to FOLIX_FESetFrameTypes

    FOLIX_FILEINFO fileInfo;  // copied out by FOLIX_FEGetFileInfo
    FOLIX_TERMINALINFO terminal;
    int32_t videoCodec;
    FOLIX_WAVEFORMATEX wave;
    uint32_t extra;
    int32_t audioCodec;
    int32_t audioParam;
    FOLIX_FRAME frames[2];       // given by a read when their lengths are non-zero
    uint32_t lengthsOnEntry[2];  // frame lengths as the read found them
    uint32_t requestOnEntry;     // type field of the second record as the read found it
    const uint8_t *markData;
    uint32_t markLength;
};

using DoubleScriptFn = DoubleScript *(*)();
