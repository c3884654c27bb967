// Makes a converter that libsamplerate refuses (more channels than it supports): the process must
// end with status 1 and say why.
#include "audio/SRConverter.h"

#include <cstdio>

int main()
{
    SRConverter converter(nullptr, 129, 2);
    std::puts("converter made");
    return 0;
}
