// The AVI chunk reader on any bytes (the overlay step reads back an AVI file another program
// wrote): every chunk it lists must lie inside the file and read back whole.
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "convert/avi_chunk_reader.h"
#include "fuzz/support/fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1024 * 1024) return 0;
    const std::string path = trimel_fuzz::WriteScratchFile("movie.avi", data, size);
    if (path.empty()) __builtin_trap();
    CAviChunkReader reader;
    if (!reader.Open(path)) return 0;
    std::vector<uint8_t> bytes;
    for (const CAviChunkReader::Chunk &chunk : reader.Chunks()) {
        if (chunk.dataOffset + chunk.length > size) __builtin_trap();
        if (!reader.Read(chunk, bytes) || bytes.size() != chunk.length) __builtin_trap();
    }
    if (reader.HeaderList().size() > size) __builtin_trap();
    return 0;
}
