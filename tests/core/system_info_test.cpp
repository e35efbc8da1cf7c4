// Processor and memory information: the values before the first query, the cached description
// against this machine's own sources, the texts, and the /proc parsers on fixture texts.
#include "orvo/core/system_info.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>

#include "orvo/core/proc_info.h"

namespace orvo::core {
namespace {

// First in this file: nothing in the test program queries the processor before it.
TEST(cpu_info, before_the_first_query_the_documented_defaults_hold) {
    // -1 marks that no query has run. If one has, the defaults below are gone, so the test stops
    // here.
    ASSERT_EQ(CpuStatus_, -1) << "queried already";
    EXPECT_EQ(mp_get_numcpu(0), 1);
    EXPECT_EQ(mp_get_numcpu(1), 1);
    // Asks for all feature bits at once; before the query none may be reported.
    EXPECT_EQ(orvo_cpu_support_feature(~0u), 0u);
    EXPECT_EQ(CpuModelStr_[0], '\0');
    // The default of one processor makes index 0 the only valid one; others give -1.
    EXPECT_EQ(mp_cpu_id(0), 0);
    EXPECT_EQ(mp_cpu_id(1), -1);
}

TEST(cpu_info, the_query_describes_this_machine_from_cpuinfo_sysconf_and_cpuid) {
    unsigned physical = 0, per_core = 0, features = 0;
    char model[128];
    const std::int32_t status = cpu_configuration(physical, per_core, features, model);

    const auto cpuinfo = proc::read_text("/proc/cpuinfo");
    ASSERT_TRUE(cpuinfo);
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    const unsigned cores = proc::cpuinfo_physical_cores(*cpuinfo);
    // Falls back to the number of online processors when cpuinfo yields no cores, as it does when
    // the text has no core ids.
    EXPECT_EQ(physical, cores ? cores : static_cast<unsigned>(online));
    // With 8 online and 4 physical cores this is 2. The max covers a division that gives 0, when
    // fewer processors are online than there are cores.
    EXPECT_EQ(per_core, std::max(1u, static_cast<unsigned>(online) / physical));
    EXPECT_EQ(status, per_core >= 2 ? 1 : 4);
    EXPECT_EQ(mp_get_numcpu(0), static_cast<std::int32_t>(physical));
    EXPECT_EQ(mp_get_numcpu(1), static_cast<std::int32_t>(physical * per_core));
    EXPECT_EQ(mp_cpu_id(-1), -1);
    EXPECT_EQ(mp_cpu_id(static_cast<int>(physical)), -1);
    EXPECT_EQ(mp_cpu_id(static_cast<int>(physical) - 1), static_cast<int>(physical) - 1);

    // The order of preference: the brand text from CPUID, then the model name in cpuinfo, then
    // "Unknown".
    const std::string expected_model =
        proc::cpuid_brand().value_or(proc::cpuinfo_model_name(*cpuinfo).value_or("Unknown"));
    // The buffer has 128 bytes, so a longer name is cut to 127 characters and the terminator.
    EXPECT_EQ(std::string(model), expected_model.substr(0, 127));
#if defined(__x86_64__)
    // SSE and SSE2 belong to the x86-64 baseline, so both bits must come back on such a processor.
    EXPECT_EQ(orvo_cpu_support_feature(cpu_feature_sse | cpu_feature_sse2), cpu_feature_sse | cpu_feature_sse2);
#endif
    EXPECT_EQ(orvo_cpu_support_feature(~0u), features);
    // Only the lowest nine bits may be in use.
    EXPECT_EQ(features & ~0x1FFu, 0u);

    unsigned p = 0, t = 0, f = 0, s = 0;
    char m[128];
    // The second route, through pointers, must give the same figures as the direct query above.
    EXPECT_TRUE(system_info::get_cpu_info(&p, &t, m, &f, &s));
    EXPECT_EQ(p, physical);
    EXPECT_EQ(t, per_core);
    EXPECT_EQ(f, features);
    EXPECT_EQ(s, static_cast<unsigned>(status));
    EXPECT_STREQ(m, model);
    EXPECT_STREQ(system_info::get_cpu_string(), system_info::cpu_string_of(model, physical, per_core));
}

TEST(cpu_info, texts_and_status_follow_the_figures) {
    // The thread figure in the text is the total, 4 x 2 = 8, not the number per core.
    EXPECT_STREQ(system_info::cpu_string_of("Some CPU", 4, 2), "Some CPU (Cores: 4 Threads: 8)");
    EXPECT_EQ(system_info::cpu_status_of(1), 4);
    EXPECT_EQ(system_info::cpu_status_of(2), 1);
    EXPECT_EQ(system_info::cpu_status_of(4), 1);
}

TEST(mem_info, figures_and_text_from_the_installed_bytes_with_the_512_mib_fallback) {
    // 16 GiB are 16384 MiB, and the text shows one more. For 0 bytes the 512 MiB fallback applies
    // first, giving 513. Numbers are padded to nine characters.
    EXPECT_STREQ(system_info::mem_string_of(16ull << 30), " 16385.00 Mb");
    EXPECT_STREQ(system_info::mem_string_of(0), "   513.00 Mb");
    const mem_info fallback = system_info::mem_info_of(0);
    EXPECT_EQ(fallback.phys_total, 536870912u);
    // Three quarters of the total: 536870912 x 0.75 = 402653184.
    EXPECT_EQ(fallback.phys_available, 402653184u);
    EXPECT_EQ(fallback.virt_total, 536870912u);
    EXPECT_EQ(fallback.virt_available, 402653184u);
    EXPECT_EQ(fallback.reserved_bytes, 0u);

    const std::uint64_t installed =
        static_cast<std::uint64_t>(::sysconf(_SC_PHYS_PAGES)) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    // Filled with non-zero values so that a field the call fails to set shows up.
    mem_info info{1, 2, 3, 4, 5};
    system_info::get_mem_info(&info);
    EXPECT_EQ(info.phys_total, installed);
    // Uses the same route through double, cut to an integer, so that the comparison can be exact.
    EXPECT_EQ(info.virt_available, static_cast<std::uint64_t>(static_cast<double>(installed) * 0.75));
    EXPECT_EQ(info.reserved_bytes, 0u);
    EXPECT_STREQ(system_info::get_mem_string(), system_info::mem_string_of(installed));
}

TEST(proc_info, cpuinfo_cores_are_distinct_package_and_core_pairs) {
    std::string two_packages;
    // cpu / 4 is the package and cpu % 2 the core, so processors 0 and 2 share the pair (0,0) as
    // two threads of one core. Eight processors give four distinct pairs.
    for (int cpu = 0; cpu < 8; ++cpu) // 2 packages x 2 cores x 2 threads
        two_packages += "processor\t: " + std::to_string(cpu) + "\nphysical id\t: " + std::to_string(cpu / 4) +
                        "\ncore id\t\t: " + std::to_string(cpu % 2) + "\nmodel name\t: X\n\n";
    EXPECT_EQ(proc::cpuinfo_physical_cores(two_packages), 4u);
    EXPECT_EQ(proc::cpuinfo_physical_cores("processor\t: 0\ncore id\t: 0\n\nprocessor\t: 1\ncore id\t: 1\n"), 2u)
        << "no physical id: one package";
    // Without a core id nothing can be counted, and 0 tells the caller to use another source.
    EXPECT_EQ(proc::cpuinfo_physical_cores("processor\t: 0\nmodel name\t: X\n"), 0u);
    EXPECT_EQ(proc::cpuinfo_physical_cores(""), 0u);
    // "core idx" begins with the wanted key but must not match it; blanks around the key and the
    // value are dropped.
    EXPECT_EQ(proc::field("a: 1\ncore idx: 2\ncore id :  3 \n", "core id"), "3");
}

} // namespace
} // namespace orvo::core
