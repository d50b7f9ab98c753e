// The nc_fast_parse entry point: the guard, the argument checks, then the scanner.
#include "platform/c_guard.h"
#include "stock_engine/export_checks.h"
#include "stock_engine/nc_fast_parse.h"
#include "velmo_stock_engine.h"

// Lets C callers run the scanner: 1 means *count was written, 0 means it was left alone, and empty
// text succeeds with zero records.
extern "C" int nc_fast_parse(const char* text, size_t length, double* records, size_t capacity, size_t* count)
{
    return velmo::cGuard<int>(0, [&]() -> int {
        // Null text or records pass only with a zero length or capacity.
        if (!count || (!text && length != 0) || (!records && capacity != 0) ||
            !velmo::countFits(capacity, velmo::kNcFastRecordSize * sizeof(double)))
            return 0;
        std::size_t n = 0;
        if (length != 0 && !velmo::ncFastScan(text, length, records, capacity, n))
            return 0;
        *count = n;
        return 1;
    });
}
