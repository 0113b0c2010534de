// The picture decoder (Debian's stb_image, compiled in
// sim/picture_decoder.cpp), as the scene loader uses it besides the
// library's own functions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

// The decoder's memory: no single block larger than this, so that a small
// file whose data inflates far past what its header promises (or a header
// that passes the size check and lies) fails with "outofmem" instead of
// taking the host's memory.  The largest picture allowed, 50 million pixels
// of four 16-bit channels, inflates to 400 MB, within it.
constexpr size_t DECODER_BLOCK_LIMIT = size_t(512) << 20;

// The most pixels a byte of a picture file may stand for (see Scene::load).
constexpr uint64_t DECODER_PIXELS_A_BYTE = 20000;

// Clears the reason stbi_failure_reason() gives, so that a refusal without
// one can be told from an older one.
void decoder_forget_failure();

}  // namespace sim
