// The rows a script reads, byte for byte in each format: an SSM whose text
// holds what each format must escape or quote (a quote, a backslash, a
// comma, a letter past ASCII, and ▀, whose ASCII stand-in is a quote),
// in a UTF-8 locale and outside one; and a whole listing of the users a
// send would reach, with what stands around its rows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "listing.h"
#include "records.h"

namespace {

// A"B\C,é▀ in code page 437, to user 3, at index 7.
ShortMsgRec awkward_ssm() {
    ShortMsgRec rec;
    std::memset(&rec, 0, sizeof rec);
    std::memcpy(rec.message, "A\"B\\C,\x82\xDF", 8);
    rec.touser = 3;
    return rec;
}

KnownUser known(const char *name) {
    KnownUser k{};
    k.size = static_cast<uint8_t>(std::strlen(name));
    std::memcpy(k.name, name, k.size);
    return k;
}

std::string ssm_row(ListFormat format, bool utf8, bool json_lines, bool first) {
    ListOut out;
    KnownUser bob = known("BOB");
    listing_ssm(&out, {format, utf8, json_lines}, 7, awkward_ssm(), kWaiting, &bob, first);
    return std::string(out.take());
}

constexpr const char *kId = "7:3cc24a27";
// The message's 81 bytes in base64: the eight bytes, then the NULs.
const std::string kRaw = "QSJCXEMsgt8" + std::string(97, 'A');

TEST(Listing, SsmRowInEachFormat) {
    struct Case {
        ListFormat format;
        bool utf8, json_lines, first;
        std::string want;
    };
    const std::string id = kId, raw = kRaw;
    const std::string json_head = "{\"id\": \"" + id +
                                  "\", \"index\": 7, \"tosys\": 0, \"touser\": 3, \"name\": "
                                  "\"BOB\", \"state\": \"waiting\", \"text\": ";
    const Case cases[] = {
        {kListLines, true, false, true, id + "\t3\tBOB\twaiting\tA\"B\\C,\u00e9\u2580\n"},
        {kListLines, false, false, true, id + "\t3\tBOB\twaiting\tA\"B\\C,e\"\n"},
        {kListJson, true, false, true,
         "\n  " + json_head + "\"A\\\"B\\\\C,\u00e9\u2580\", \"raw\": \"" + raw + "\"}"},
        {kListJson, false, false, false,
         ",\n  " + json_head + "\"A\\\"B\\\\C,\\u00e9\\u2580\", \"raw\": \"" + raw + "\"}"},
        {kListJson, true, true, false,
         json_head + "\"A\\\"B\\\\C,\u00e9\u2580\", \"raw\": \"" + raw + "\"}\n"},
        {kListCsv, true, false, true,
         id + ",7,0,3,BOB,waiting,\"A\"\"B\\C,\u00e9\u2580\"," + raw + "\n"},
        {kListCsv, false, false, true, id + ",7,0,3,BOB,waiting,\"A\"\"B\\C,e\"\"\"," + raw + "\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ssm_row(c.format, c.utf8, c.json_lines, c.first), c.want)
            << "format " << c.format << (c.utf8 ? " in UTF-8" : " in ASCII")
            << (c.json_lines ? ", JSON lines" : "");
}

// A whole listing: its head, every row, its end; and one of no rows.
TEST(Listing, ReachedUsersWholeListing) {
    struct Case {
        ListFormat format;
        std::string two, none;
    };
    const Case cases[] = {
        {kListLines, "2\tANN\n12\tB\"B\n", ""},
        {kListJson,
         "[\n  {\"touser\": 2, \"name\": \"ANN\"},\n  {\"touser\": 12, \"name\": \"B\\\"B\"}\n]\n",
         "[]\n"},
        {kListCsv, "touser,name\n2,ANN\n12,\"B\"\"B\"\n", "touser,name\n"},
    };
    for (const Case &c : cases) {
        ListStyle style{c.format, true, false};
        ListOut out;
        listing_head(&out, style, kReachedRow);
        listing_reached(&out, style, 2, known("ANN"), true);
        listing_reached(&out, style, 12, known("B\"B"), false);
        listing_end(&out, style, true);
        EXPECT_EQ(std::string(out.take()), c.two) << "format " << c.format;
        listing_head(&out, style, kReachedRow);
        listing_end(&out, style, false);
        EXPECT_EQ(std::string(out.take()), c.none) << "format " << c.format;
    }
}

// IDs read back as --list prints them, and the states by their words.
TEST(Listing, IdsAndStatesReadBack) {
    int64_t index = 0;
    uint32_t hash = 0;
    EXPECT_TRUE(parse_ssm_id(kId, &index, &hash));
    EXPECT_EQ(index, 7);
    EXPECT_EQ(hash, 0x3cc24a27u);
    EXPECT_EQ(ssm_id_hash(awkward_ssm()), 0x3cc24a27u)
        << "an ID a script kept must still name its SSM";
    for (const char *bad : {"7:3cc24a2", "7:3cc24a27f", ":3cc24a27", "7;3cc24a27", "7:3cc24a2g",
                            "x:3cc24a27", "2147483648:00000000"})
        EXPECT_FALSE(ssm_id_valid(bad)) << bad;
    EXPECT_TRUE(ssm_id_valid("2147483647:0A1B2C3D"));
    EXPECT_EQ(state_named("No_Such User"), kNoSuchUserState);
    EXPECT_EQ(state_named("gone"), -1);
    EXPECT_EQ(state_words(),
              "waiting, not-flagged, deleted-user, no-such-user, free-slot or remote");
}

} // namespace
