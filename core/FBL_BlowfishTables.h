// The initial Blowfish tables: the hexadecimal digits of pi's fractional part,
// the first 18 words for the P-array, the next 1,024 for the four S-boxes
// (S0 first). Every cipher starts from copies of them; they never change.
#ifndef OSTROVANE_CORE_FBL_BLOWFISHTABLES_H
#define OSTROVANE_CORE_FBL_BLOWFISHTABLES_H

#include <cstdint>

extern const uint32_t kFBL_BlowfishInitP[18];
extern const uint32_t kFBL_BlowfishInitS[1024];

#endif
