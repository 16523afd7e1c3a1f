// Who is on line, from the board's instance file: the records as WWIV 5
// writes them (laid out here byte by byte, apart from Tivok's own record),
// and the file found, missing, malformed or held by a node.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "bbs_node.h"
#include "misc_fixture.h"
#include "online.h"

namespace {

// One node's 100 bytes: node number at 0, user at 2, flags at 4.
std::string node_record(int16_t node, int16_t user, uint16_t flags) {
    std::string rec(100, '\0');
    std::memcpy(&rec[0], &node, 2);
    std::memcpy(&rec[2], &user, 2);
    std::memcpy(&rec[4], &flags, 2);
    rec[50] = 'x'; // the rest is the node's own business
    return rec;
}

// Record 0 of the file, which no node uses.
const std::string kUnused(100, '\0');

struct InstanceCase {
    const char *name;
    std::string bytes;
    std::vector<int32_t> on_line;
};

void PrintTo(const InstanceCase &c, std::ostream *os) {
    *os << c.name;
}

class InstanceFile : public ::testing::TestWithParam<InstanceCase> {};

TEST_P(InstanceFile, NamesTheUsersOnLine) {
    const InstanceCase &c = GetParam();
    EXPECT_EQ(
        users_on_line_in(reinterpret_cast<const unsigned char *>(c.bytes.data()), c.bytes.size()),
        c.on_line);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstanceFile,
    ::testing::Values(
        InstanceCase{"Empty", "", {}}, InstanceCase{"OnlyRecordZero", kUnused, {}},
        InstanceCase{"RecordZeroIgnored", node_record(0, 5, 1) + node_record(1, 3, 1), {3}},
        InstanceCase{"OneOnLine", kUnused + node_record(1, 3, 1), {3}},
        InstanceCase{"FlagBitOff", kUnused + node_record(1, 3, 0), {}},
        InstanceCase{"OtherFlagsOnly", kUnused + node_record(1, 3, 0xFFFE), {}},
        InstanceCase{"OtherFlagsBeside", kUnused + node_record(1, 3, 0x8041), {3}},
        InstanceCase{"NoUserAtTheNode", kUnused + node_record(1, 0, 1), {}},
        InstanceCase{"NoSuchUserNumber", kUnused + node_record(1, -7, 1), {}},
        InstanceCase{"ShortFile", kUnused + node_record(1, 3, 1).substr(0, 99), {}},
        InstanceCase{"ShortLastRecord",
                     kUnused + node_record(1, 3, 1) + node_record(2, 4, 1).substr(0, 6),
                     {3}},
        InstanceCase{"InOrderOnce",
                     kUnused + node_record(1, 9, 1) + node_record(2, 2, 1) + node_record(3, 9, 1) +
                         node_record(4, 6, 0),
                     {2, 9}}),
    [](const ::testing::TestParamInfo<InstanceCase> &p) { return std::string(p.param.name); });

class BoardInstance : public MiscFiles {};

// The file as a WWIV 5 node writes it, in either letter case; a missing
// file, a directory in its place, or one a node holds past a moment name
// no one, and none of them is an error.
TEST_F(BoardInstance, FoundInEitherCaseElseNoOne) {
    EXPECT_TRUE(UsersOnLine().empty());
    Wwiv5Board node = {"DATA/SMW.DAT", "DATA/USER.LST"};
    ASSERT_TRUE(w5_set_instance(node, 2, 7, true));
    ASSERT_TRUE(w5_set_instance(node, 1, 4, true));
    EXPECT_EQ(UsersOnLine(), (std::vector<int32_t>{4, 7}));
    ASSERT_TRUE(w5_set_instance(node, 2, 7, false));
    EXPECT_EQ(UsersOnLine(), (std::vector<int32_t>{4}));
    {
        LockHolder held("DATA/INSTANCE.DAT");
        EXPECT_TRUE(UsersOnLine().empty());
    }
    ASSERT_EQ(rename("DATA/INSTANCE.DAT", "DATA/instance.dat"), 0);
    EXPECT_EQ(UsersOnLine(), (std::vector<int32_t>{4}));
    ASSERT_EQ(unlink("DATA/instance.dat"), 0);
    ASSERT_EQ(mkdir("DATA/INSTANCE.DAT", 0755), 0);
    EXPECT_TRUE(UsersOnLine().empty());
    EXPECT_EQ(log_text().find("INSTANCE"), std::string::npos) << log_text();
}

} // namespace
