// The simulated PC's port map: which device answers a port that is not
// one of the inline fast paths, where two devices decode one port, and
// what the bus analyser counts as a read that nothing answers.
#include <gtest/gtest.h>

#include <optional>

#include "sim/machine.h"

namespace {

struct ReadCase {
    const char* name;
    std::optional<uint16_t> card;
    sim::AdapterFamily adapter;
    uint16_t port;
    uint8_t value;
    uint32_t empty_reads;  // of `port`, as the bus analyser counts them
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class PortMapReads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(PortMapReads, TheDeviceThatAnswersIt) {
    const ReadCase& t = GetParam();
    sim::MachineConfig c;
    c.board_port = t.card;
    c.adapter = t.adapter;
    sim::Machine m(c);
    EXPECT_EQ(m.port_read(t.port), t.value);
    EXPECT_EQ(m.empty_port_reads(t.port), t.empty_reads);
}

constexpr auto VGA = sim::AdapterFamily::vga;
INSTANTIATE_TEST_SUITE_P(
    Machine, PortMapReads,
    ::testing::Values(
        // The card decodes its write-only select and value ports: they read
        // FFh, as the bus floats, but the card is there.
        ReadCase{"card_select", 0x220, VGA, 0x221, 0xFF, 0}, ReadCase{"card_value", 0x220, VGA, 0x222, 0xFF, 0},
        ReadCase{"past_the_card", 0x220, VGA, 0x223, 0xFF, 1}, ReadCase{"no_card", std::nullopt, VGA, 0x221, 0xFF, 1},
        // A card at FFFFh decodes the ports its sum wraps to.
        ReadCase{"card_wrapping_past_ffffh", 0xFFFF, VGA, 0x0000, 0xFF, 0},
        // The card's value port on the adapter's miscellaneous output read:
        // the adapter drives the bus (colour, RAM on, the text mode's
        // 28 MHz clock).
        ReadCase{"card_under_the_adapter", 0x3CA, VGA, 0x3CC, 0x67, 0},
        // In a colour mode the monochrome CRTC is not there (the index
        // of the colour one is the last the BIOS's mode set wrote).
        ReadCase{"mono_crtc_in_colour", std::nullopt, VGA, 0x3B4, 0xFF, 1},
        ReadCase{"colour_crtc_index", std::nullopt, VGA, 0x3D4, 0x18, 0},
        // The ATI family's extended index port, at the port its ROM names,
        // with the index its BIOS wrote last.
        ReadCase{"ati_extended_index", std::nullopt, sim::AdapterFamily::ati, 0x1CE, 0xB2, 0},
        ReadCase{"no_extended_port_on_a_vga", std::nullopt, VGA, 0x1CE, 0xFF, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The card's select and value registers take their writes: where the
// adapter decodes the same ports, the card (the earlier on the bus) takes
// them and the adapter's register is left as it was; a card at FFFFh
// decodes the ports its sum wraps to.
struct WriteCase {
    const char* name;
    uint16_t card;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class PortMapWrites : public ::testing::TestWithParam<WriteCase> {};

TEST_P(PortMapWrites, ReachTheCard) {
    sim::MachineConfig c;
    c.board_port = GetParam().card;
    sim::Machine m(c);
    const uint16_t select = (uint16_t)(GetParam().card + 1), value = (uint16_t)(GetParam().card + 2);
    const uint8_t before = m.port_read(select);
    m.port_write(select, 3);  // the contrast
    m.port_write(value, 77);
    EXPECT_EQ(m.card()->contrast(), 77);
    EXPECT_EQ(m.port_read(select), before) << "another device took the card's write";
}

INSTANTIATE_TEST_SUITE_P(
    Machine, PortMapWrites,
    ::testing::Values(
        // Select 3C4h and value 3C5h: the sequencer's index and data ports.
        WriteCase{"on_the_adapters_sequencer", 0x3C3}, WriteCase{"wrapping_past_ffffh", 0xFFFF}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
