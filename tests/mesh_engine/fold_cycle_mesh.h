// A patch of a stock cut by the first 700 moves of a real finishing program, where a pocket's wall
// meets its floor: rounding left a string of corners nanometres apart there, and the fan of slivers
// over it folds. The patch is closed by a cone to a point far inside the material, which also
// gives the mesh the extent of that stock (the mend sizes scale with it).
// Generated from the rounded stock; the numbers are exact doubles.
#pragma once

#include <cstdint>
#include <vector>

namespace meshtest {

const std::vector<double> kFoldCyclePositions{
    0x1.48b9ce649413ap+5, 0x1.5170c3fd89bf3p+3, 0x0p+0,
    0x1.48a5e9c1bfcc8p+5, 0x1.5170c3fd89bf3p+3, 0x0p+0,
    0x1.48b9ce649c256p+5, 0x1.5170c3fd89bf3p+3, 0x0p+0,
    0x1.45dd450e9585p+5,  0x1.5170c3fd89bf3p+3, 0x0p+0,
    0x1.48f2761a941fap+5, 0x1.5170c3fd89bf3p+3, 0x0p+0,
    0x1.464864f1b3daep+5, 0x1.5170c3fd89bf3p+3, 0x0p+0,
    0x1.48a5e9c1bfcc8p+5, 0x1.5170c3fd89bf3p+3, -0x1.f4af52bf94b1ap-1,
    0x1.4ca6b1c1bfcc8p+5, 0x1.5170c3fd89bf3p+3, -0x1.3436ba3f93844p-1,
    0x1.48a5e9c1bfcc8p+5, 0x1.5170c3fd89bf3p+3, -0x1.f4af538eb2562p-1,
    0x1.45c871c1bfcc8p+5, 0x1.5170c3fd89bf3p+3, -0x1.6ebc415fca58dp+0,
    0x1.48a5e9bff383ep+5, 0x1.5170c3fc6606p+3,  -0x1.f4af538eb2562p-1,
    0x1.48a5e9bff383ep+5, 0x1.5170c3fc6606p+3,  -0x1.f4af538eb2562p-1,
    0x1.48a5e9c19b8a6p+5, 0x1.5170c3f9e2c7p+3,  -0x1.f4af538eb2562p-1,
    0x1.48a5e9c30a00cp+5, 0x1.5170c3f7b6da8p+3, -0x1.f4af538eb2562p-1,
    0x1.53b5d0c3e8f9cp+5, 0x1.40a8c51c22488p+3, -0x1.f4af538eb2562p-1,
    0x1.48a5e9c90ad4cp+5, 0x1.5170c3ee9b7c4p+3, -0x1.f4af538eb2562p-1,
    0x1.48a5e9c025aacp+5, 0x1.5170c3fc19f16p+3, -0x1.f4af538eb2562p-1,
    0x1.48a5e9c19b8a6p+5, 0x1.5170c3f9e2c7p+3,  -0x1.f4af538eb2562p-1,
    0x1.48a5e9c12abb2p+5, 0x1.5170c3fd4158cp+3, -0x1.f4af52fe09e08p-1,
    0x1.4ca6b1c1bfcc8p+5, 0x1.5170c3fd89bf3p+3, -0x1.3436bb8eb2562p-1,
    0x1.50d858c3e8f9cp+5, 0x1.40a8c51c22488p+3, -0x1.6ebc415fca58dp+0,
    0x1.53b5d0c010b86p+5, 0x1.40a8c51e196ccp+3, -0x1.f4af538eb2562p-1,
    0x1.48a5e9bff383ep+5, 0x1.5170c3fc6606p+3,  -0x1.f4af538eb2562p-1,
    0x1.48a5e9c093f5ep+5, 0x1.5170c3fb72a0cp+3, -0x1.f4af538eb2562p-1,
    0x1.48a5e9c093f5ep+5, 0x1.5170c3fb72a0cp+3, -0x1.f4af538eb2562p-1,
    0x1.48a5e9bfd179ep+5, 0x1.5170c3fc99a9p+3,  -0x1.f4af538eb2562p-1,
    0x1.48a5e9c09431p+5,  0x1.5170c3fb7247p+3,  -0x1.f4af538eb2562p-1,
    0x1.48a5e9c024f54p+5, 0x1.5170c3fc1b04cp+3, -0x1.f4af538eb2562p-1,
    0x1.48a5e9c0c44eap+5, 0x1.5170c3fb29492p+3, -0x1.f4af538eb2562p-1,
    0x1.48a5e9c024f54p+5, 0x1.5170c3fc1b04cp+3, -0x1.f4af538eb2562p-1,
    0x1.48a5e9bff519ap+5, 0x1.5170c3fc639e8p+3, -0x1.f4af538eb2562p-1,
    0x1.45c871c1e4decp+5, 0x1.5170c3fd51826p+3, -0x1.6ebc415fca58dp+0,
    0x1.47ccca6f5f65cp+5, 0x1.5170c3fd89bf3p+3, 0x0p+0,
    0x1.464864f1b3b26p+5, 0x1.5170c3fd89bf3p+3, 0x0p+0,
    0x1.47ccca6f6af2ap+5, 0x1.5170c3fd89bf3p+3, 0x0p+0,
    0x1.47bf2c51cbfeap+5, 0x1.5170c3fd89bf3p+3, 0x0p+0,
    0x1.4634ae0bf44dap+5, 0x1.5170c3fd89bf3p+3, 0x0p+0,
    0x1.47ccca6f6b0ecp+5, 0x1.5170c3fd89bf3p+3, 0x0p+0,
    0x1.499999999999ap+5, 0x1.e0ff2ep+5,        -0x1.fa5e353f7ced9p+0,
};
const std::vector<uint64_t> kFoldCycleTriangles{
    37, 6,  1,  17, 31, 12, 22, 31, 11, 11, 31, 30, 30, 31, 29, 27, 31, 16, 12, 31, 13, 26, 31, 28, 29, 31, 27, 24,
    31, 26, 18, 31, 25, 23, 31, 24, 28, 31, 17, 25, 31, 10, 6,  31, 18, 16, 31, 23, 10, 31, 22, 20, 15, 31, 20, 21,
    15, 19, 7,  8,  6,  2,  0,  14, 19, 8,  14, 15, 21, 8,  26, 28, 8,  24, 26, 8,  10, 22, 8,  18, 25, 6,  18, 8,
    28, 17, 8,  8,  16, 23, 27, 16, 8,  8,  29, 27, 8,  23, 24, 15, 8,  13, 14, 8,  15, 8,  12, 13, 9,  31, 6,  17,
    12, 8,  22, 11, 8,  8,  11, 30, 25, 10, 8,  13, 31, 15, 35, 6,  32, 36, 6,  33, 32, 6,  34, 33, 6,  5,  3,  6,
    36, 5,  6,  35, 34, 6,  37, 6,  3,  9,  6,  8,  2,  0,  1,  6,  8,  7,  4,  4,  2,  8,  8,  30, 29, 37, 1,  38,
    34, 37, 38, 32, 34, 38, 35, 32, 38, 5,  35, 38, 33, 5,  38, 36, 33, 38, 3,  36, 38, 9,  3,  38, 31, 9,  38, 20,
    31, 38, 21, 20, 38, 14, 21, 38, 19, 14, 38, 7,  19, 38, 4,  7,  38, 2,  4,  38, 0,  2,  38, 1,  0,  38,
};

} // namespace meshtest
