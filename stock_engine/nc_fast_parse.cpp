// Simple G-code straight into motion records. Not built yet: every text needs the full reader.
#include "velmo_stock_engine.h"

int nc_fast_parse(const char*, size_t, double*, size_t, size_t* count)
{
    if (count)
        *count = 0;
    return 0;
}
