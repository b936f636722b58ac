// Swapping the video of one of our AVI files for the video of another AVI file: the result
// keeps the first file's layout, header values (picture size, frame rate, begin and end
// seconds, sound declaration), sound chunks and text chunks in their places, and takes its
// video frames, one for one, from the second file. Used after the watermark overlay, whose
// program rewrites only the pictures well. Plain functions; any thread may call.
#pragma once

#include <string>

// Writes destination from original (a file of our writer) and videoSource (any AVI file whose
// first stream is the new video). True when destination was written and closed completely.
bool SwapAviVideo(const std::string &original, const std::string &videoSource,
                  const std::string &destination);

// Writes destination as a copy of original (a file of our writer) without its text chunks, for
// readers that take them for video frames. True when destination was written completely.
bool StripAviText(const std::string &original, const std::string &destination);
