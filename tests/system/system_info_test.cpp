// System information: the byte-size format, the brand, OS-version, model and vendor text rules, the
// Linux parsers on fixture texts of /proc and /sys/class/dmi/id, the renderer list and the sleep
// switch, on the null back end.
#include <gtest/gtest.h>

#include <cstring>

#include "orvo/system/globals.h"
#include "orvo/system/system_info.h"
#include "tests/system/log_capture.h"

namespace orvo::system {
namespace {

// Every row pins both the text and the return value, which is the text length without the
// terminator. The boundaries are not all alike: 1024 still prints as bytes, while 1048576 already
// prints as 1.00 MB.
TEST(system_info_text, human_size_switches_units_above_each_power_of_1024) {
    struct row {
        unsigned long long bytes;
        const char* text;
    };
    // Two decimals are rounded, not cut: 1025 / 1024 = 1.00098 gives "1.00 KB", and 1048575 / 1024
    // = 1023.999 gives "1024.00 KB" although it is one byte short of a megabyte. 1610612736 is 1.5
    // * 2^30, hence "1.50 GB".
    for (const row r : {row{0, "0.00 B"}, row{1024, "1024.00 B"}, row{1025, "1.00 KB"}, row{1048575, "1024.00 KB"},
                        row{1048576, "1.00 MB"}, row{1610612736, "1.50 GB"}, row{1ull << 40, "1.00 TB"},
                        row{(1ull << 40) * 3 / 2, "1.50 TB"}}) {
        char buffer[32];
        EXPECT_EQ(human_size(r.bytes, buffer, sizeof buffer), static_cast<int>(std::strlen(r.text))) << r.bytes;
        EXPECT_STREQ(buffer, r.text) << r.bytes;
    }
    char small[5];
    // As with snprintf, a short buffer cuts the text but not the result: "1.50 GB" needs 7
    // characters, while five bytes hold "1.50" and the terminator.
    EXPECT_EQ(human_size(1610612736, small, sizeof small), 7);
    EXPECT_STREQ(small, "1.50");
}

TEST(system_info_text, brand_names_lose_marks_model_numbers_and_everything_from_cpu_on) {
    struct row {
        const char* brand;
        const char* name;
    };
    // Digits that follow a letter stay ("i7", "M1"), while a number that starts a word or follows
    // a hyphen goes with its suffix, so "i7-8700K" becomes "i7" and "5950X" vanishes. In "16-Core"
    // the number and hyphen go but the word stays. The marks are matched in either case.
    for (const row r :
         {row{"Intel(R) Core(TM) i7-8700K CPU @ 3.70GHz", "Intel Core i7"}, row{"Apple M1 Max", "Apple M1 Max"},
          row{"AMD Ryzen 9 5950X 16-Core Processor", "AMD Ryzen Core Processor"},
          row{"Intel(r) Xeon(tm) W-2145", "Intel Xeon W"}, row{"", ""}}) {
        const auto got = parse_brand_name(std::string_view(r.brand));
        ASSERT_TRUE(got) << r.brand;
        EXPECT_EQ(*got, r.name) << r.brand;
    }
    // A missing brand gives no value, unlike the empty brand in the table, which gives an empty
    // name.
    EXPECT_FALSE(parse_brand_name(std::nullopt));
}

TEST(system_info_text, os_version_model_and_vendor_rules) {
    // The kernel's major number less 4 becomes the second part and its minor number the third:
    // 20.6.0 gives 10.(20 - 4).6. The last kernel part is not shown.
    EXPECT_EQ(os_version_text("20.6.0", "20G165"), "10.16.6 (20G165)");
    EXPECT_EQ(os_version_text("23.4.0", "23E214"), "10.19.4 (23E214)");
    // Without a minor number there is nothing to fill the third part, so no text is made up.
    EXPECT_FALSE(os_version_text("23", "23E214"));

    const std::vector<std::pair<std::string, std::string>> table{{"Mac14,3", "Mac mini (2023)"}};
    // An id found in the table takes the table's name. Otherwise a known family name is matched
    // without regard to case, so "imacpro1,1" gives "iMac". "MacBookPro18,2" lacks the space of
    // "MacBook Pro" and, like other unmatched ids, comes back unchanged.
    for (const auto& [id, model] : {std::pair{"iMac20,1", "iMac"},
                                    {"Mac14,3", "Mac mini (2023)"},
                                    {"imacpro1,1", "iMac"},
                                    {"MacBook Pro 16-inch", "MacBook Pro"},
                                    {"MacBookPro18,2", "MacBookPro18,2"},
                                    {"Standard PC (Q35 + ICH9, 2009)", "Standard PC (Q35 + ICH9, 2009)"}})
        EXPECT_EQ(model_name_from_id(id, table), model) << id;

    // "Quadro" leads to NVIDIA without the vendor being named in the text, while a lone lower-case
    // "radeon" is not recognised.
    for (const auto& [device, vendor] : {std::pair{"AMD Radeon Pro 5500M", "AMD"},
                                         {"Apple M2", "Apple"},
                                         {"Intel(R) UHD Graphics 630", "Intel"},
                                         {"NVIDIA GeForce RTX 3080", "NVIDIA"},
                                         {"Quadro P4000", "NVIDIA"},
                                         {"llvmpipe (LLVM 15.0.6, 256 bits)", "Unknown"},
                                         {"radeon", "Unknown"}})
        EXPECT_EQ(gpu_vendor(device), vendor) << device;
}

TEST(system_info_linux, proc_and_dmi_texts_parse_to_their_values) {
    // The "model" line is a near miss that a plain prefix search for the key would confuse with
    // "model name", and the second processor shows that the first name found wins.
    constexpr const char* cpuinfo = "processor\t: 0\n"
                                    "vendor_id\t: GenuineIntel\n"
                                    "model\t\t: 158\n"
                                    "model name\t: Intel(R) Core(TM) i7-8700K CPU @ 3.70GHz\n"
                                    "\n"
                                    "processor\t: 1\n"
                                    "model name\t: second\n";
    EXPECT_EQ(cpuinfo_model_name(cpuinfo), "Intel(R) Core(TM) i7-8700K CPU @ 3.70GHz");
    // A key with nothing after the colon counts as missing, not as an empty name.
    EXPECT_FALSE(cpuinfo_model_name("processor\t: 0\nmodel\t\t: 158\nmodel name\t:\n"));
    EXPECT_FALSE(cpuinfo_model_name(""));

    // "MemTotalX" comes first on purpose: the key has to match in full, or the result would be 1
    // kB.
    constexpr const char* meminfo = "MemTotalX:  1 kB\nMemFree:         1024 kB\nMemTotal:       32803436 kB\n";
    EXPECT_EQ(meminfo_total_bytes(meminfo), 32803436ull * 1024);
    // The last two rows overflow in different places. The twenty nines do not fit in 64 bits at
    // all, whereas 18014398509481985 is 2^54 + 1, which fits until it is multiplied by 1024.
    for (const char* bad : {"MemFree: 1024 kB\n", "MemTotal: lots kB\n", "MemTotal: 1024 MB\n",
                            "MemTotal: 99999999999999999999 kB\n", "MemTotal: 18014398509481985 kB\n"})
        EXPECT_FALSE(meminfo_total_bytes(bad)) << bad;

    EXPECT_EQ(dmi_text("Standard PC (Q35 + ICH9, 2009)\n"), "Standard PC (Q35 + ICH9, 2009)");
    // Outer blanks and the newline are trimmed, inner ones are kept, and a text with nothing left
    // yields no value.
    EXPECT_EQ(dmi_text("  20HRCTO1WW \n"), "20HRCTO1WW");
    EXPECT_FALSE(dmi_text("\n"));
    EXPECT_FALSE(dmi_text(""));
}

TEST(system_info_linux, this_machine_reports_a_brand_memory_and_kernel) {
    // These values come from the machine running the test, so the checks cover presence and form,
    // not exact numbers.
    EXPECT_STRNE(info::cpu(), "");
    const std::string memory = info::memory();
    EXPECT_NE(memory, "0.00 B");
    EXPECT_TRUE(memory.ends_with(" GB") || memory.ends_with(" MB") || memory.ends_with(" TB")) << memory;
    EXPECT_TRUE(control_entry("kern.osrelease"));
    // Falling back to 0 turns a missing entry into a plain failure of the comparison.
    EXPECT_GE(control_number("hw.ncpu").value_or(0), 1u);
    EXPECT_FALSE(control_entry("no.such.entry"));
    EXPECT_FALSE(platform_entry("serial"));
}

TEST(system_info_gpu, renderer_list_is_built_once_and_rebuilt_on_refresh) {
    auto& first = info::renderer(false);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0], (std::pair<std::string, std::string>{"Vendor", "Unknown"}));
    EXPECT_EQ(first[1].first, "Adapter");
    EXPECT_EQ(first[2], (std::pair<std::string, std::string>{"Device ID", "0x0000000000000000"}));
    // The call returns a reference, so equal addresses show that the same list is handed out
    // again. The size check that follows would catch a repeat call appending its three rows once
    // more.
    EXPECT_EQ(&info::renderer(false), &first);
    EXPECT_EQ(info::renderer(false).size(), 3u);
    EXPECT_EQ(info::renderer(true).size(), 3u);

    testing::log_lines().clear();
    info::log_renderer();
    const std::vector<std::string> expected{"Metal Info", "    Vendor: Unknown", "    Adapter: Unknown",
                                            "    Device ID: 0x0000000000000000"};
    EXPECT_EQ(testing::log_lines().lines(), expected);
}

TEST(system_info_gpu, indices_outside_the_device_list_give_empty_values) {
    // The device count follows the global device pointer, so the empty case needs it to be null at
    // the start.
    ASSERT_EQ(get_globals()->device, nullptr);
    EXPECT_EQ(info::gpu_num(), 0);
    for (const int i : {-1, 0, 1}) {
        EXPECT_EQ(info::gpu_name(i), "") << i;
        EXPECT_EQ(info::gpu_id(i), 0u) << i;
        EXPECT_EQ(info::gpu_handle(i), nullptr) << i;
    }
    // The address of an int is enough here, because the test just compares the handle and never
    // uses it as a device.
    int fake_device = 0;
    get_globals()->device = &fake_device;
    EXPECT_EQ(info::gpu_num(), 1);
    EXPECT_EQ(info::gpu_handle(0), &fake_device);
    // With one device the count itself is the first index past the end.
    EXPECT_EQ(info::gpu_name(info::gpu_num()), "");
    EXPECT_EQ(info::gpu_handle(-1), nullptr);
    // The globals outlive this test, and the pointer would otherwise dangle once fake_device goes
    // out of scope.
    get_globals()->device = nullptr;

    // Starting from 7.0 makes the written zeros visible, and the first call shows that a null
    // output is skipped.
    double allocated = 7.0, recommended = 7.0;
    info::gpu_memory(&allocated, nullptr);
    EXPECT_EQ(allocated, 0.0);
    info::gpu_memory(&allocated, &recommended);
    EXPECT_EQ(recommended, 0.0);
}

TEST(system_info_sleep, the_switch_takes_each_assertion_once_and_gives_both_up) {
    EXPECT_EQ(sleep_assertions(), (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
    set_prevent_system_sleep(true);
    // Zero stands for "not held", so two different non-zero ids prove that both assertions were
    // taken. Comparing the pair after the second switch-on shows that no new ids replaced them.
    const auto held = sleep_assertions();
    EXPECT_NE(held.first, 0u);
    EXPECT_NE(held.second, 0u);
    EXPECT_NE(held.first, held.second);
    set_prevent_system_sleep(true);
    EXPECT_EQ(sleep_assertions(), held);
    set_prevent_system_sleep(false);
    EXPECT_EQ(sleep_assertions(), (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
    set_prevent_system_sleep(false);
    EXPECT_EQ(sleep_assertions(), (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
}

} // namespace
} // namespace orvo::system
