// Test pictures shared by the capture tests: a noise scene that makes every
// sample count, and a PCX file decoded back to colour numbers.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "sim/scene.h"

namespace lumitest {

// The test card where the alignment looks (from column 520 on, which the
// card sweeps before capture column 0, and the columns before
// `first_column`), and elsewhere a different value on every point of both
// fields, drawn from a linear congruential sequence started at `seed`: every
// sweep column, line, handshake, pixel, mean and byte of the file counts.
inline sim::Scene noise_scene(uint32_t seed, int first_column = 0) {
    std::vector<float> f(sim::Scene::test_card().luminance());
    uint32_t state = seed;
    for (int y = 0; y < sim::Scene::HEIGHT; ++y) {
        for (int x = first_column; x < 520; ++x) {
            state = state * 1103515245u + 12345u;
            f[y * sim::Scene::WIDTH + x] = (float)((state >> 16) & 63) / 63.0f;
        }
    }
    return sim::Scene::from_luminance(f);
}

inline int pcx_word(const std::string& h, int offset) { return (uint8_t)h[offset] | (uint8_t)h[offset + 1] << 8; }

// A PCX file decoded to one colour number a pixel (the planes' bits
// combined, plane 0 the lowest).  Each scan line must decode to exactly its
// planes' bytes (no run across the end of a line, no line cut short); a
// line that does not is a test failure, and `complete` is false then.
struct Picture {
    std::string header;
    int width = 0, height = 0;
    bool complete = false;
    std::vector<uint8_t> index;
    uint8_t at(int x, int y) const { return index[y * width + x]; }
};

inline Picture decode_pcx(const std::string& file) {
    Picture p;
    if (file.size() < 128) return p;
    p.header = file.substr(0, 128);
    const int bits = (uint8_t)file[3], planes = (uint8_t)file[65], bpl = pcx_word(file, 66);
    p.width = pcx_word(file, 8) + 1;
    p.height = pcx_word(file, 10) + 1;
    p.index.assign((size_t)p.width * p.height, 0);
    p.complete = true;
    size_t pos = 128;
    std::vector<uint8_t> line;
    for (int y = 0; y < p.height; ++y) {
        line.clear();
        while ((int)line.size() < planes * bpl && pos < file.size()) {
            uint8_t b = (uint8_t)file[pos++];
            int run = 1;
            if ((b & 0xC0) == 0xC0 && pos < file.size()) {
                run = b & 0x3F;
                b = (uint8_t)file[pos++];
            }
            line.insert(line.end(), run, b);
        }
        EXPECT_EQ((int)line.size(), planes * bpl) << "scan line " << y;
        if ((int)line.size() != planes * bpl) p.complete = false;
        line.resize(planes * bpl);
        for (int x = 0; x < p.width; ++x) {
            int colour = 0;
            for (int plane = 0; plane < planes; ++plane) {
                const uint8_t* row = &line[(size_t)plane * bpl];
                int bit = x * bits;
                colour |= ((row[bit / 8] >> (8 - bits - bit % 8)) & ((1 << bits) - 1)) << plane;
            }
            p.index[(size_t)y * p.width + x] = (uint8_t)colour;
        }
    }
    return p;
}

}  // namespace lumitest
