// The generated fixture set: every tool command made its file.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include "fixtures.h"

namespace orvo::image::test {
namespace {

TEST(FixtureSet, EveryGeneratedFileIsThere) {
    for (const std::string& name : generated_file_names()) {
        boost::system::error_code ec;
        EXPECT_GT(boost::filesystem::file_size(fixture(name), ec), 0u) << name;
    }
}

} // namespace
} // namespace orvo::image::test
