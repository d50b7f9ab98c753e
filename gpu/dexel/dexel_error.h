// The calling thread's error text of the dexel family, which tp_dexel_error shows. The program
// builder writes its compile and link logs here too.
#pragma once

#include <string>

namespace velmo {

std::string& dexelLastError();

} // namespace velmo
