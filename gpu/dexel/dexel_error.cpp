/*
 * Keeps a separate error text for each thread, empty at first.
 */
#include "gpu/dexel/dexel_error.h"

namespace velmo {

std::string& dexelLastError()
{
    thread_local std::string text;
    return text;
}

} // namespace velmo
