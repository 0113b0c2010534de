// Scene files as a careless or hostile user gives them: sizes the decoder
// must refuse before decoding, netpbm maxvals, damaged files, and a seeded
// set of mutated PNG and netpbm files (run under the sanitizers by CI).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "sim/scene.h"
#include "tests/harness.h"

namespace {

using lumitest::ScratchDir;

std::string fixture(const std::string& name) {
    return lumitest::read_file(std::string(LUMI_SOURCE_DIR) + "/tests/data/scenes/" + name);
}

// A PNG whose header claims another size (the decoder skips the CRCs);
// gray, which the decoder's own header check lets through, or colour.
std::string png_claiming(uint32_t width, uint32_t height, const char* name = "gray16.png") {
    std::string png = fixture(name);
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = (char)(width >> (24 - 8 * i));
        png[20 + i] = (char)(height >> (24 - 8 * i));
    }
    return png;
}

std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s += (char)b;
    return s;
}

// A 24-bit BMP of 2 x |height| pixels, its rows as the file stores them:
// the first white, the others black.  A negative height says the first
// row is the top one.
std::string bmp(int32_t height) {
    auto le = [](uint32_t v, int n) {
        std::string b;
        for (int i = 0; i < n; ++i) b += (char)(v >> (8 * i));
        return b;
    };
    int64_t rows = height < 0 ? -(int64_t)height : height;
    rows = std::min<int64_t>(rows, 2);  // the pixels of a file that claims more are never read
    std::string pixels = std::string(6, '\xff') + std::string(2, '\0') + std::string((size_t)(rows - 1) * 8, '\0');
    return "BM" + le(54 + (uint32_t)pixels.size(), 4) + le(0, 4) + le(54, 4) + le(40, 4) + le(2, 4) +
           le((uint32_t)height, 4) + le(1, 2) + le(24, 2) + le(0, 4) + le((uint32_t)pixels.size(), 4) + le(2835, 4) +
           le(2835, 4) + le(0, 4) + le(0, 4) + pixels;
}

struct Probe {
    int x, y;
    float luminance;
};

struct SceneCase {
    const char* name;
    std::string file;
    const char* refusal;  // nullptr: loads, and the probes hold
    std::vector<Probe> probes;
};

class SceneFile : public ::testing::TestWithParam<SceneCase> {};

TEST_P(SceneFile, LoadsOrRefusesWithAReason) {
    const SceneCase& c = GetParam();
    ScratchDir dir;
    lumitest::write_file(dir.file("scene"), c.file);
    sim::Scene s = sim::Scene::uniform(0.25f);
    std::string error;
    bool loaded = sim::Scene::load(dir.file("scene"), s, error);
    if (c.refusal) {
        EXPECT_FALSE(loaded);
        EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
        EXPECT_EQ(s.at(320, 240), 0.25f);  // the scene as it was
    } else {
        ASSERT_TRUE(loaded) << error;
        for (const Probe& p : c.probes) EXPECT_NEAR(s.at(p.x, p.y), p.luminance, 1e-4) << p.x << "," << p.y;
    }
}

const std::string WIDEST = "P5\n16384 1\n255\n" + std::string(8192, '\0') + std::string(8192, '\xff');
const std::string TALLEST = "P5\n1 16384\n255\n" + std::string(8192, '\0') + std::string(8192, '\xff');
const std::string RGB_PNG = fixture("rgb.png");

INSTANTIATE_TEST_SUITE_P(
    Scene, SceneFile,
    ::testing::Values(
        // Every sample is scaled by the file's own maxval, 8-bit or 16-bit.
        SceneCase{"Maxval1", "P5\n2 1\n1\n" + bytes({0, 1}), nullptr, {{0, 0, 0.0f}, {639, 479, 1.0f}}},
        SceneCase{"Maxval1000", "P5 2 1 1000\n" + bytes({0, 0, 0x03, 0xE8}), nullptr, {{0, 0, 0.0f}, {639, 0, 1.0f}}},
        SceneCase{"Maxval65535", "P5\n1 2\n65535\n" + bytes({0x80, 0x00, 0xFF, 0xFF}), nullptr,
                  {{0, 0, 32768 / 65535.0f}, {0, 479, 1.0f}}},
        SceneCase{"PlainGray", "P2\n# a comment\n2 1 4\n1 4\n", nullptr, {{0, 0, 0.25f}, {639, 0, 1.0f}}},
        SceneCase{"PlainColour", "P3 1 1 100 0 100 0\n", nullptr, {{7, 7, 0.587f}}},
        SceneCase{"RawColour16", "P6\n1 1\n#c\n300\n" + bytes({0, 0, 0, 0, 1, 44}), nullptr, {{0, 0, 0.114f}}},
        // The longest sides allowed, and longer ones, whose products with
        // the frame's sides overflowed the resampling's 32-bit arithmetic.
        SceneCase{"Widest", WIDEST, nullptr, {{0, 0, 0.0f}, {319, 100, 0.0f}, {320, 100, 1.0f}}},
        SceneCase{"Tallest", TALLEST, nullptr, {{0, 0, 0.0f}, {5, 239, 0.0f}, {5, 240, 1.0f}}},
        SceneCase{"FourMillionWide", "P5\n4000000 1\n255\n" + std::string(4096, '\x80'), "at most 16384 on a side", {}},
        SceneCase{"FiveMillionTall", "P5\n1 5000000\n255\n" + std::string(4096, '\x80'), "at most 16384 on a side", {}},
        // No pixels, too many, a bad maxval or sample, too few bytes.
        SceneCase{"WideAndZeroHigh", "P5\n4000000 0\n255\n", "no pixels", {}},
        SceneCase{"ZeroHigh", "P5\n4 0\n255\n" + std::string(16, 'x'), "no pixels", {}},
        SceneCase{"ZeroWide", "P5 0 4 255\n", "no pixels", {}},
        SceneCase{"TooWide", "P5 16385 1 255\n", "at most 16384 on a side", {}},
        SceneCase{"TooManyPixels", "P6 10000 5001 255\n", "50 million pixels", {}},
        SceneCase{"HugePng", png_claiming(30000, 30000), "the picture is 30000 x 30000 pixels", {}},
        SceneCase{"HugeColourPng", png_claiming(20000, 20000, "rgb.png"), "the picture is 20000 x 20000 pixels", {}},
        SceneCase{"ZeroPng", png_claiming(0, 12), "cannot read the scene", {}},
        SceneCase{"Maxval0", "P5 1 1 0\n" + bytes({0}), "maxval is 0", {}},
        SceneCase{"Maxval65536", "P5 1 1 65536\n" + bytes({0, 0}), "maxval is 65536", {}},
        SceneCase{"SampleAboveMaxval", "P5 1 1 1\n" + bytes({2}), "above the maxval 1", {}},
        SceneCase{"ShortRaster", "P5 2 2 255\n" + bytes({1, 2, 3}), "ends before its last pixel", {}},
        SceneCase{"ShortPlainRaster", "P2 2 2 9 1 2 3", "ends before its last pixel", {}},
        SceneCase{"Bitmap", "P4 8 1\n" + bytes({0xAA}), "P4 netpbm files are not read", {}},
        // A cut PNG: the decoder gives no reason of its own, so the loader does.
        SceneCase{"CutInAChunkHeader", RGB_PNG.substr(0, 30), "damaged", {}},
        SceneCase{"CutInTheData", RGB_PNG.substr(0, 60), "outofdata", {}},
        // A data chunk without data before the first with data (valid PNG).
        SceneCase{"EmptyDataChunk", RGB_PNG.substr(0, 33) + bytes({0, 0, 0, 0, 'I', 'D', 'A', 'T', 0x35, 0xAF, 0x06, 0x1E}) + RGB_PNG.substr(33),
                  nullptr, {{0, 0, 0.0f}, {639, 479, (float)(228.146 / 255)}}},
        // A JPEG Huffman table of 16 x 17 codes: the decoder would write
        // them past its table of 256.
        SceneCase{"JpegHuffmanTableTooLong",
                  bytes({0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x13, 0x00}) + std::string(16, '\x11') + bytes({0xFF, 0xD9}),
                  "a Huffman table holds more than 256 codes", {}},
        // 25 bytes the decoder takes for a picture of 2336 x 12298 pixels
        // (found by fuzzing): refused, not decoded from nothing for a second.
        SceneCase{"TooSmallForItsPixels",
                  bytes({0x50, 0x00, 0x0a, 0x23, 0x7e, 0x35, 0x0a, 0x89, 0x50, 0x4e, 0x47, 0x0d, 0x20, 0x09, 0x0a, 0x30,
                         0x20, 0x2d, 0x2d, 0x3e, 0x20, 0x12, 0x02, 0x00, 0x02}),
                  "25 bytes cannot hold 2336 x 12298 pixels", {}},
        // A BMP stored from the top down (a negative height) is the picture
        // it shows, white row on top; its size is checked without the sign.
        SceneCase{"TopDownBmp", bmp(-2), nullptr, {{0, 0, 1.0f}, {639, 239, 1.0f}, {0, 240, 0.0f}, {639, 479, 0.0f}}},
        SceneCase{"TopDownBmpTooTall", bmp(-20000), "the picture is 2 x 20000 pixels", {}},
        SceneCase{"TopDownBmpMostNegative", bmp(INT32_MIN), "the picture is 2 x 2147483648 pixels", {}},
        SceneCase{"NoPicture", "not a picture", "cannot read the scene", {}},
        SceneCase{"Empty", "", "the file is empty", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SceneFile, OnlyRegularFiles) {
    ScratchDir dir;
    sim::Scene s;
    std::string error;
    EXPECT_FALSE(sim::Scene::load(dir.path(), s, error));
    EXPECT_NE(error.find("it is a folder"), std::string::npos) << error;
    EXPECT_FALSE(sim::Scene::load("/dev/zero", s, error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    EXPECT_FALSE(sim::Scene::load(dir.file("missing.png"), s, error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

}  // namespace

namespace {

// A seeded set of mutated PNG and netpbm files: byte flips and overwrites,
// cuts, inserted and deleted bytes, and header fields set to the sizes,
// depths and counts at the edges of what the loaders take.  Every file
// either loads as a 640 x 480 frame of finite luminances in [0, 1] or is
// refused with a reason, the scene left as it was; loading it again gives
// the same frame.  Under the sanitizers this is where a memory fault shows.
class Mutator {
public:
    explicit Mutator(uint32_t seed) : random_(seed) {}

    std::string mutate(std::string file) {
        int steps = 1 + (int)below(3);
        for (int i = 0; i < steps; ++i) step(file);
        return file;
    }

private:
    uint32_t below(uint32_t n) { return n == 0 ? 0 : (uint32_t)(random_() % n); }
    size_t position(const std::string& file) { return below((uint32_t)file.size() + 1); }

    void step(std::string& f) {
        static const char SPECIAL[] = {0, '\xff', 0x7f, '\x80', '0', '9', ' ', '#', '\n', 'P'};
        switch (below(7)) {
        case 0:  // a bit flip
            if (!f.empty()) f[below((uint32_t)f.size())] ^= (char)(1 << below(8));
            break;
        case 1:  // a byte overwritten
            if (!f.empty()) f[below((uint32_t)f.size())] = below(2) ? SPECIAL[below(sizeof SPECIAL)] : (char)below(256);
            break;
        case 2:  // cut short
            f.resize(position(f));
            break;
        case 3: {  // bytes inserted
            std::string more(1 + below(8), below(2) ? (char)below(256) : SPECIAL[below(sizeof SPECIAL)]);
            f.insert(position(f), more);
            break;
        }
        case 4: {  // bytes deleted
            size_t at = position(f);
            f.erase(at, std::min<size_t>(1 + below(8), f.size() - at));
            break;
        }
        default:  // a header field
            if (f.size() > 8 && f[1] == 'P' && f[2] == 'N' && f[3] == 'G') png_field(f);
            else pnm_field(f);
        }
    }

    void png_field(std::string& f) {
        static const uint32_t SIZES[] = {0, 1, 2, 639, 640, 16384, 16385, 30000, 1u << 24, 0x7fffffff, 0x80000000, 0xffffffff};
        static const uint8_t DEPTHS[] = {0, 1, 2, 3, 4, 8, 16, 32};
        auto put32 = [&](size_t at, uint32_t v) {
            for (int i = 0; i < 4 && at + i < f.size(); ++i) f[at + i] = (char)(v >> (24 - 8 * i));
        };
        switch (below(5)) {
        case 0: put32(16 + 4 * below(2), SIZES[below(sizeof SIZES / sizeof SIZES[0])]); break;
        case 1: if (f.size() > 24) f[24] = (char)DEPTHS[below(sizeof DEPTHS)]; break;
        case 2: if (f.size() > 25) f[25] = (char)below(8); break;      // colour type
        case 3: if (f.size() > 28) f[26 + below(3)] = (char)below(3); break;  // compression, filter, interlace
        default: {  // the length of the second chunk (after IHDR) or of the one after that
            size_t at = 33;
            if (below(2) && f.size() > at + 8) {
                uint32_t length = (uint8_t)f[at] << 24 | (uint8_t)f[at + 1] << 16 | (uint8_t)f[at + 2] << 8 | (uint8_t)f[at + 3];
                at += 12 + std::min<uint32_t>(length, (uint32_t)f.size());
            }
            put32(at, below(2) ? SIZES[below(sizeof SIZES / sizeof SIZES[0])] : below(4096));
        }
        }
    }

    void pnm_field(std::string& f) {
        static const char* const VALUES[] = {"0", "1", "2", "255", "256", "65535", "65536", "16384", "16385",
                                             "4000000", "99999999999999999999", "-1", "", "#x\n7"};
        // One of the first three numbers of the header.
        size_t at = 2, field = below(3);
        for (size_t k = 0;; ++k) {
            while (at < f.size() && !std::isdigit((unsigned char)f[at])) ++at;
            if (at >= f.size()) return;
            size_t end = at;
            while (end < f.size() && std::isdigit((unsigned char)f[end])) ++end;
            if (k == field) {
                f.replace(at, end - at, VALUES[below(sizeof VALUES / sizeof VALUES[0])]);
                return;
            }
            at = end;
        }
    }

    std::mt19937 random_;
};

std::vector<std::string> seed_files() {
    std::vector<std::string> seeds;
    for (const char* name : {"rgb.png", "palette.png", "gray16.png", "interlaced.png"}) seeds.push_back(fixture(name));
    std::string p5 = "P5\n7 5\n255\n", p5w = "P5 5 4\n# sixteen bits\n1000\n", p6 = "P6\n4 3\n200\n";
    for (int i = 0; i < 35; ++i) p5 += (char)(i * 7);
    for (int i = 0; i < 20; ++i) p5w += bytes({(i * 50) >> 8, (i * 50) & 255});
    for (int i = 0; i < 36; ++i) p6 += (char)(i * 5);
    seeds.insert(seeds.end(), {p5, p5w, p6, "P2\n3 2\n15\n0 5 10\n15 7 3\n", "P3 2 2 # rgb\n9 0 0 9 0 9 0 0 0 9 9 9 2 4 6\n"});
    return seeds;
}

TEST(SceneFile, MutatedFilesLoadOrAreRefused) {
    const std::vector<std::string> seeds = seed_files();
    ScratchDir dir;
    Mutator mutator(20261224);
    int loaded = 0, refused = 0;
    for (int i = 0; i < 1000; ++i) {
        const std::string& seed = seeds[i % seeds.size()];
        std::string file = mutator.mutate(seed);
        std::string path = dir.file("v" + std::to_string(i));
        lumitest::write_file(path, file);
        SCOPED_TRACE("variant " + std::to_string(i) + " of seed " + std::to_string(i % seeds.size()));
        sim::Scene s = sim::Scene::uniform(0.25f);
        std::string error;
        if (sim::Scene::load(path, s, error)) {
            ++loaded;
            bool in_range = true;
            for (float v : s.luminance()) in_range = in_range && std::isfinite(v) && v >= 0.0f && v <= 1.0f;
            EXPECT_TRUE(in_range);
            sim::Scene again;
            ASSERT_TRUE(sim::Scene::load(path, again, error)) << error;
            EXPECT_TRUE(again.luminance() == s.luminance());
        } else {
            ++refused;
            std::string prefix = "cannot read the scene " + path + ": ";
            EXPECT_EQ(error.compare(0, prefix.size(), prefix), 0) << error;
            EXPECT_GT(error.size(), prefix.size()) << error;
            EXPECT_EQ(s.at(0, 0), 0.25f);
            EXPECT_EQ(s.at(639, 479), 0.25f);
        }
        std::filesystem::remove(path);
    }
    // Both outcomes are well represented: the mutations are neither all
    // harmless nor all fatal.
    EXPECT_GT(loaded, 50);
    EXPECT_GT(refused, 100);
}

}  // namespace
