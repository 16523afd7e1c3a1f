// The rows a script reads, byte for byte in each format: an SSM whose text
// holds what each format must escape or quote (a quote, a backslash, a
// comma, a letter past ASCII, and ▀, whose ASCII stand-in is a quote),
// in a UTF-8 locale and outside one; whole listings of the users a send
// would reach and of --users' users, with what stands around their rows;
// and the state of an SSM to a user on line.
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
    EXPECT_EQ(state_named("On Line"), kOnLine);
    EXPECT_EQ(state_named("gone"), -1);
    EXPECT_EQ(state_words(),
              "waiting, not-flagged, on-line, deleted-user, no-such-user, free-slot or remote");
}

// --users' rows: a user past 32,767 whose name needs quoting and escaping
// and whose flags are all set, then a deleted one with no AR flag and a
// last call that reads as no day; each format's flags and empty fields.
TEST(Listing, UserRowsWholeListing) {
    UserFacts first{known("A\"B,\x82"), 255, 0x8005, 20260131, 3};
    first.known.waiting = true;
    first.known.on_line = true;
    UserFacts gone{known("DAN"), 0, 0, 0, 0};
    gone.known.inact = kInactDeleted;
    struct Case {
        ListFormat format;
        bool utf8;
        std::string want;
    };
    const std::string json_gone = "{\"user\": 5, \"name\": \"DAN\", \"sl\": 0, \"ar\": \"\", "
                                  "\"laston\": \"\", \"deleted\": true, \"waiting\": false, "
                                  "\"on_line\": false, \"pending\": 0}";
    const std::string json_rest = "\", \"sl\": 255, \"ar\": \"ACP\", \"laston\": \"2026-01-31\", "
                                  "\"deleted\": false, \"waiting\": true, \"on_line\": true, "
                                  "\"pending\": 3}";
    const std::string csv_head = "user,name,sl,ar,laston,deleted,waiting,on_line,pending\n";
    const Case cases[] = {
        {kListLines, true,
         "40000\tA\"B,\u00e9\t255\tACP\t2026-01-31\t-\twaiting\ton-line\t3\n"
         "5\tDAN\t0\t\t\tdeleted\t-\t-\t0\n"},
        {kListLines, false,
         "40000\tA\"B,e\t255\tACP\t2026-01-31\t-\twaiting\ton-line\t3\n"
         "5\tDAN\t0\t\t\tdeleted\t-\t-\t0\n"},
        {kListJson, true,
         "[\n  {\"user\": 40000, \"name\": \"A\\\"B,\u00e9" + json_rest + ",\n  " + json_gone +
             "\n]\n"},
        {kListJson, false,
         "[\n  {\"user\": 40000, \"name\": \"A\\\"B,\\u00e9" + json_rest + ",\n  " + json_gone +
             "\n]\n"},
        {kListCsv, true,
         csv_head + "40000,\"A\"\"B,\u00e9\",255,ACP,2026-01-31,false,true,true,3\n"
                    "5,DAN,0,,,true,false,false,0\n"},
        {kListCsv, false,
         csv_head + "40000,\"A\"\"B,e\",255,ACP,2026-01-31,false,true,true,3\n"
                    "5,DAN,0,,,true,false,false,0\n"},
    };
    for (const Case &c : cases) {
        ListStyle style{c.format, c.utf8, false};
        ListOut out;
        listing_head(&out, style, kUserRow);
        listing_user(&out, style, 40000, first, true);
        listing_user(&out, style, 5, gone, false);
        listing_end(&out, style, true);
        EXPECT_EQ(std::string(out.take()), c.want)
            << "format " << c.format << (c.utf8 ? " in UTF-8" : " in ASCII");
    }
}

// An SSM to a live user on line is on-line whatever the flag says; a
// deleted user's stays deleted-user; and who is on line is marked only
// among the users there are.
TEST(Listing, SsmToAUserOnLine) {
    std::vector<KnownUser> users(4, KnownUser{});
    users[1].waiting = true;
    users[3].inact = kInactDeleted;
    know_on_line({1, 2, 3, 9}, &users);
    EXPECT_FALSE(users[0].on_line);
    for (size_t u = 1; u < users.size(); ++u) EXPECT_TRUE(users[u].on_line) << u;
    ASSERT_EQ(users.size(), 4u) << "a user past the list was added";
    struct Case {
        uint16_t touser;
        bool on_line;
        SsmState want;
    };
    const Case cases[] = {
        {1, true, kOnLine},   {2, true, kOnLine},      {3, true, kDeletedUser},
        {1, false, kWaiting}, {2, false, kNotFlagged}, {3, false, kDeletedUser},
    };
    for (const Case &c : cases) {
        for (KnownUser &k : users) k.on_line = c.on_line;
        ShortMsgRec rec = awkward_ssm();
        rec.touser = c.touser;
        const KnownUser *user = nullptr;
        EXPECT_EQ(state_of(rec, users, &user), c.want) << c.touser << " " << c.on_line;
        EXPECT_EQ(user, &users[c.touser]);
    }
    // The state's word in a row.
    ListOut out;
    KnownUser bob = known("BOB");
    bob.on_line = true;
    listing_ssm(&out, {kListCsv, true, false}, 7, awkward_ssm(), kOnLine, &bob, true);
    EXPECT_EQ(std::string(out.take()).substr(0, 31), std::string(kId) + ",7,0,3,BOB,on-line,\"A");
}

} // namespace
