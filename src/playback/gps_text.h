// GPS records and their text: the NMEA 0183 RMC sentence built from a GPS record, and the
// 432-byte info text record built from an info frame's payload. Plain functions without
// shared state; any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "folix.h"

// Info text record: the RMC sentence, ten status entries and an end mark.
constexpr size_t kInfoTextRecordSize = 432;
constexpr size_t kInfoTextSentenceSize = 256;  // offset 0: sentence, zero-filled after it
constexpr size_t kInfoTextStatusOffset = 256;  // ten entries of 16 bytes
constexpr size_t kInfoTextStatusEntrySize = 16;
constexpr size_t kInfoTextEndOffset = 416;  // "text end", no terminator
// Room a sentence needs with its terminator (the longest one is well below this).
constexpr size_t kGprmcSentenceCapacity = 128;

// Builds the $GPRMC sentence (ending in "*HH\r\n") for the record at utcSeconds (seconds since
// 1970-01-01 00:00 UTC) into text, zero-terminated. Returns 1; 0 with empty text when the
// record is null or the sentence does not fit capacity. Coordinates that are not finite or
// lie outside +-90 / +-180 degrees give status V with empty position fields.
int BuildGprmcSentence(const FOLIX_GPSRECORD *record, int64_t utcSeconds, char *text,
                       size_t capacity);

// Fills the 432-byte info text record at destination from an info frame payload of
// payloadLength bytes with timestamp timestampUs. Parts the flags announce but the payload is
// too short to hold are treated as absent.
void BuildInfoTextRecord(const uint8_t *payload, size_t payloadLength, uint64_t timestampUs,
                         uint8_t *destination);
