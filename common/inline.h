// LUMI_INLINE marks a routine that is always inlined where it is used: the
// sample handshake, the pixel steps and the column loop, so that no routine
// is called between two samples.
#pragma once

#define LUMI_INLINE inline __attribute__((always_inline))
