// COpenParams: the OpenParam records the trimel command hands the library (and, in framelog,
// the plugin) with every recording it opens; today the one --utc-offset gives. Filled while
// a subcommand reads its arguments, read when it opens recordings. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "trimel.h"

class COpenParams {
  public:
    // Takes a camera clock's offset from UTC, "+HH:MM", "-HH:MM", "+H" or "-HH" (at most 14
    // hours, minutes below 60), as the record "utc_offset=+HH:MM"; false with error set when
    // the text is not such an offset.
    static bool SetUtcOffset(const std::string &text, std::string &error);
    // The records, nullptr when there are none.
    static const TRIMEL_OPENPARAM *Records();
    static int32_t Count();

  private:
    static TRIMEL_OPENPARAM &UtcOffset();
    static bool &HasUtcOffset();
};
