// The same host compiled as C++: the public headers serve both languages.
#include "consumer.c"
