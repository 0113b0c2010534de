// The picture decoder: Debian's stb_image, compiled here on its own, with
// its memory through the functions below.  sim/scene.cpp calls it.
//
// In the sanitizer builds this file alone is built without the check of
// shift counts (with GCC, of shifts at all): on some damaged JPEG files the
// decoder shifts a 32-bit word by 32 (stbi__grow_buffer_unsafe), a fault of
// the library's own that only garbles the bits of a picture already broken;
// the loader refuses or shows such a picture either way.  Every other check
// stays on.
#include "sim/picture_decoder.h"

#include <cstdlib>

namespace {

// Zeroed: a damaged file can leave parts of the decoder's buffers unwritten
// (a JPEG whose scan ends early), and the picture must not then depend on
// what the memory held before.
void* decoder_malloc(size_t n) { return n > sim::DECODER_BLOCK_LIMIT ? nullptr : std::calloc(n ? n : 1, 1); }
void* decoder_realloc(void* p, size_t n) { return n > sim::DECODER_BLOCK_LIMIT ? nullptr : std::realloc(p, n); }

}  // namespace

#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_HDR
#define STBI_MALLOC(n) decoder_malloc(n)
#define STBI_REALLOC(p, n) decoder_realloc(p, n)
#define STBI_FREE(p) std::free(p)
#include "stb_image.h"

void sim::decoder_forget_failure() { stbi__g_failure_reason = nullptr; }
