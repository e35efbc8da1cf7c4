/*
 * Checks the three steps between a filter specification and a file name: splitting the list of
 * extensions, building a pattern that ignores letter case, and adding an extension to a typed
 * name. The patterns are also run through fnmatch, so their effect is tested as well as their
 * text.
 */
#include "orvo/core/platform/dialog_filters.h"

#include <fnmatch.h>

#include <gtest/gtest.h>

using namespace orvo::core::platform;

TEST(DialogFilters, SpecIsSplitAtEveryCommaWithEmptyPiecesDropped) {
    const struct {
        const char* spec;
        std::vector<std::string> extensions;
    } cases[] = {
        {"cube", {"cube"}}, {"hy4,hyc", {"hy4", "hyc"}}, {"cube,,vlt,", {"cube", "vlt"}}, {",", {}}, {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(split_filter_spec(c.spec), c.extensions) << c.spec;
}

TEST(DialogFilters, PatternMatchesTheExtensionInAnyLetterCaseOnly) {
    EXPECT_EQ(case_insensitive_pattern("cube"), "*.[cC][uU][bB][eE]");
    EXPECT_EQ(case_insensitive_pattern("hy4"), "*.[hH][yY]4");

    // The extensions with * and ? have to match literally: "a*b" accepts "x.a*b" but not "x.aXb",
    // so these characters must be escaped in the pattern.
    const struct {
        const char* extension;
        const char* name;
        bool matches;
    } cases[] = {
        {"cube", "grade.cube", true}, {"cube", "grade.CUBE", true}, {"cube", "grade.Cube", true},
        {"cube", "grade.cub", false}, {"cube", "gradecube", false}, {"cube", "grade.cube.bak", false},
        {"a*b", "x.a*b", true},       {"a*b", "x.aXb", false},      {"a?", "x.aZ", false},
    };
    for (const auto& c : cases) {
        const std::string pattern = case_insensitive_pattern(c.extension);
        EXPECT_EQ(::fnmatch(pattern.c_str(), c.name, 0) == 0, c.matches) << pattern << " vs " << c.name;
    }
}

TEST(DialogFilters, SaveNameGetsTheFirstExtensionUnlessItEndsWithOneInAnyLetterCase) {
    const std::vector<dialog_filter> cube{{"cube", {"cube"}}};
    const std::vector<dialog_filter> presets{{"presets", {"hy4", "hyc"}}};
    // A name that already ends in one of the filter's extensions keeps its spelling, as "look.HYC"
    // does through the second preset extension. The dot counts: "grade_CUBE" and "gradecube" still
    // get ".cube".
    const struct {
        const char* typed;
        const std::vector<dialog_filter>* filters;
        const char* written;
    } cases[] = {
        {"/d/grade", &cube, "/d/grade.cube"},
        {"/d/grade.cube", &cube, "/d/grade.cube"},
        {"/d/grade.CUBE", &cube, "/d/grade.CUBE"},
        {"/d/grade.Cube", &cube, "/d/grade.Cube"},
        {"/d/grade.CUBE.bak", &cube, "/d/grade.CUBE.bak.cube"},
        {"/d/grade_CUBE", &cube, "/d/grade_CUBE.cube"},
        {"/d/look.HYC", &presets, "/d/look.HYC"},
        {"/d/gradecube", &cube, "/d/gradecube.cube"},
        {"/d/look.hyc", &presets, "/d/look.hyc"},
        {"/d/look", &presets, "/d/look.hy4"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(with_filter_suffix(c.typed, *c.filters), c.written) << c.typed;
    // Without filters there is no extension to add, so the name stays as typed.
    EXPECT_EQ(with_filter_suffix("/d/notes", {}), "/d/notes");
}
