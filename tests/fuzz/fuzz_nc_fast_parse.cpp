// Feeds arbitrary bytes to the fast G-code scanner: it must answer 0 or 1, read only the given
// bytes, and on 1 hand out records that stay within the rules of the format.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "velmo_stock_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    size_t lines = 1;
    for (size_t i = 0; i < size; ++i)
        lines += data[i] == '\n';

    // Room for a record on every line, then a buffer that is only just too small or empty.
    std::vector<double> records(lines * 10);
    size_t count = 0;
    const int ok = nc_fast_parse(text, size, records.data(), lines, &count);
    if (ok != 0 && ok != 1)
        __builtin_trap();
    if (ok) {
        if (count > lines)
            __builtin_trap();
        double lastLine = 0.0;
        for (size_t r = 0; r < count; ++r) {
            const double* rec = records.data() + r * 10;
            const double kind = rec[1];
            if (!(rec[0] > lastLine) || rec[0] > static_cast<double>(lines) || kind < -2 || kind > 3)
                __builtin_trap();
            lastLine = rec[0];
            for (int k = 2; k < 10; ++k)
                if (std::isinf(rec[k]))
                    __builtin_trap();
        }
        if (count > 0) {
            size_t again = 0;
            if (nc_fast_parse(text, size, records.data(), count - 1, &again) != 0)
                __builtin_trap();
        }
    }
    size_t none = 0;
    const int sized = nc_fast_parse(text, size, nullptr, 0, &none);
    if (sized != (ok && count == 0))
        __builtin_trap();
    return 0;
}
