#include <gtest/gtest.h>

#include "run_program.hpp"
#include "temp_dir.hpp"

using brintdb::testkit::brintdb_bin;
using brintdb::testkit::run_program;

TEST(Version, PrintsProgramVersion) {
    auto result = run_program(brintdb_bin(), {"--version"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "brintdb 0.5.0\n");
}
