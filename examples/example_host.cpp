// A small host: drives the libraries the way the simulator application does.
#include <cstdio>

int main(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    std::puts("velmo example host");
    return 0;
}
