// The record layouts against bytes laid out by hand the way WWIV writes
// them: each field found at its offset, little-endian, bit fields in order;
// and text fields without their NUL read no further than the field.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "records.h"
#include "tivok.h"

namespace {

// One field: where its bytes lie, the value stored there and what the
// struct gives back for it.
template <typename Rec> struct FieldCase {
    // Used only in failure messages, so it is free text such as "sl[0].time_per_day" and need not
    // be a valid member expression.
    const char *field;
    // Counted from the start of the record. check_fields writes at offset + b without a bounds
    // check, so offset + width must not exceed sizeof(Rec).
    size_t offset;
    size_t width;   // bytes of the value, little-endian
    // Must fit in width bytes, because the getter's result is compared with the whole value. It
    // should not be zero either: the record around it is zeros, so a zero would also be found at a
    // wrong offset.
    uint64_t value; // stored at offset
    // Reads through the struct member, so the compiler's layout is what gets tested. The result is
    // widened to 64 bits: a signed member with its top bit set would be sign-extended and differ
    // from value, so such a member needs a cast to the unsigned type of its own width first.
    std::function<uint64_t(const Rec &)> get;
};

// Every case on a record of zeros, then all cases together, so that a
// field that overlaps its neighbour shows.
template <typename Rec> void check_fields(const std::vector<FieldCase<Rec>> &cases) {
    // Collects the bytes of all cases while the loop tests them one by one. It must have the
    // record's full size, since it is copied over a whole Rec at the end.
    std::vector<uint8_t> all(sizeof(Rec), 0);
    for (const auto &c : cases) {
        // Fresh zeros for each case, so that a getter reading too early, too late or too wide
        // picks up zeros instead of a neighbour's value that might hide the mistake.
        std::vector<uint8_t> raw(sizeof(Rec), 0);
        for (size_t b = 0; b < c.width; ++b) {
            // Lowest byte first, whatever the byte order of the host. For tosys, 0x1234 at offset
            // 81 puts 0x34 into byte 81 and 0x12 into byte 82.
            raw[c.offset + b] = static_cast<uint8_t>(c.value >> (8 * b));
            // Where two cases overlap, the later one overwrites the earlier one's bytes here, and
            // the earlier field then reads wrong in the last loop.
            all[c.offset + b] = raw[c.offset + b];
        }
        Rec rec;
        // Copied rather than cast: the vector's bytes are not a Rec object, and reading them
        // through a Rec pointer would break the aliasing rules. The copy needs Rec to stay
        // trivially copyable, so no std::string or virtual function may enter a record.
        std::memcpy(&rec, raw.data(), sizeof rec);
        EXPECT_EQ(c.get(rec), c.value) << c.field << " at " << c.offset;
    }
    Rec rec;
    std::memcpy(&rec, all.data(), sizeof rec);
    // Second pass over one record holding all values at once. A getter that reads a byte too many,
    // which saw only zeros when its field stood alone, now meets its neighbour's bytes.
    for (const auto &c : cases) EXPECT_EQ(c.get(rec), c.value) << c.field << " among the others";
}

// Lets a float go through the integer table: the stored value and the member are compared by bit
// pattern, without rounding or tolerance. For example 1.5f is 0x3FC00000 and -2.25f is 0xC0100000.
uint32_t float_bits(float f) {
    uint32_t v;
    // Copies the representation. A static_cast would convert the number instead, turning 1.5 into
    // 1.
    std::memcpy(&v, &f, sizeof v);
    return v;
}

// The 81 message bytes push tosys to the odd offset 81 and touser to 83. With the usual two-byte
// alignment they would land at 82 and 84, so this test fails as soon as the struct is no longer
// packed.
TEST(Records, ShortMsgRecFields) {
    check_fields<ShortMsgRec>({
        {"message[0]", 0, 1, 'H', [](const ShortMsgRec &r) { return uint64_t(r.message[0]); }},
        {"message[80]", 80, 1, 0x41, [](const ShortMsgRec &r) { return uint64_t(r.message[80]); }},
        {"tosys", 81, 2, 0x1234, [](const ShortMsgRec &r) { return uint64_t(r.tosys); }},
        {"touser", 83, 2, 0xBEEF, [](const ShortMsgRec &r) { return uint64_t(r.touser); }},
    });
    // touser ends at 83 + 2 = 85. A padding byte at the end would leave the offsets above correct
    // but shift the second and later records of a file.
    EXPECT_EQ(sizeof(ShortMsgRec), 85u);
}

// The fields Tivok reads or writes, and one of each kind around them.
TEST(Records, UserRecFields) {
    using U = UserRec;
    // Several cases sit edge to edge to pin where an array ends: name[30] at 30 before realname at
    // 31, macros[2][80] at 495 before sex at 496. Values with the top bit set, such as 0xFFFE for
    // logons and 0xDEADBEEF for expires, also fail if the member turns signed, because widening
    // would fill the upper bits with ones.
    check_fields<U>({
        {"name[0]", 0, 1, 'A', [](const U &r) { return uint64_t(r.name[0]); }},
        {"name[30]", 30, 1, 'Z', [](const U &r) { return uint64_t(r.name[30]); }},
        {"realname", 31, 1, 'R', [](const U &r) { return uint64_t(r.realname[0]); }},
        {"callsign", 52, 1, 'C', [](const U &r) { return uint64_t(r.callsign[0]); }},
        {"phone", 59, 1, '5', [](const U &r) { return uint64_t(r.phone[0]); }},
        {"dataphone", 72, 1, '6', [](const U &r) { return uint64_t(r.dataphone[0]); }},
        {"street", 85, 1, 'S', [](const U &r) { return uint64_t(r.street[0]); }},
        {"city", 116, 1, 'c', [](const U &r) { return uint64_t(r.city[0]); }},
        {"state", 147, 1, 'N', [](const U &r) { return uint64_t(r.state[0]); }},
        {"country", 150, 1, 'U', [](const U &r) { return uint64_t(r.country[0]); }},
        {"zipcode", 154, 1, '9', [](const U &r) { return uint64_t(r.zipcode[0]); }},
        {"pw", 165, 1, 'p', [](const U &r) { return uint64_t(r.pw[0]); }},
        {"laston", 174, 1, '0', [](const U &r) { return uint64_t(r.laston[0]); }},
        {"firston", 183, 1, '1', [](const U &r) { return uint64_t(r.firston[0]); }},
        {"note", 192, 1, 'n', [](const U &r) { return uint64_t(r.note[0]); }},
        {"macros[2][80]", 495, 1, 'm', [](const U &r) { return uint64_t(r.macros[2][80]); }},
        {"sex", 496, 1, 'F', [](const U &r) { return uint64_t(r.sex); }},
        {"age", 575, 1, 42, [](const U &r) { return uint64_t(r.age); }},
        {"inact", 576, 1, 0x81, [](const U &r) { return uint64_t(r.inact); }},
        {"comp_type", 577, 1, 3, [](const U &r) { return uint64_t(r.comp_type); }},
        {"screenchars", 580, 1, 80, [](const U &r) { return uint64_t(r.screenchars); }},
        {"screenlines", 581, 1, 25, [](const U &r) { return uint64_t(r.screenlines); }},
        {"sl", 584, 1, 255, [](const U &r) { return uint64_t(r.sl); }},
        {"exempt", 586, 1, 7, [](const U &r) { return uint64_t(r.exempt); }},
        {"colors", 587, 1, 0x1F, [](const U &r) { return uint64_t(r.colors[0]); }},
        {"bwcolors", 597, 1, 0x70, [](const U &r) { return uint64_t(r.bwcolors[0]); }},
        {"votes", 607, 1, 2, [](const U &r) { return uint64_t(r.votes[0]); }},
        {"illegal", 627, 1, 1, [](const U &r) { return uint64_t(r.illegal); }},
        {"waiting", 628, 1, 9, [](const U &r) { return uint64_t(r.waiting); }},
        {"cbv", 634, 1, 4, [](const U &r) { return uint64_t(r.cbv); }},
        {"homeuser", 684, 2, 0x0102, [](const U &r) { return uint64_t(r.homeuser); }},
        {"ar", 706, 2, 0x8001, [](const U &r) { return uint64_t(r.ar); }},
        {"restrict", 710, 2, 0x4321, [](const U &r) { return uint64_t(r.restrict); }},
        {"logons", 720, 2, 0xFFFE, [](const U &r) { return uint64_t(r.logons); }},
        {"homenet", 734, 2, 0x0A0B, [](const U &r) { return uint64_t(r.homenet); }},
        {"msgread", 784, 4, 0x01020304, [](const U &r) { return uint64_t(r.msgread); }},
        {"daten", 796, 4, 0x7FFFFFFF, [](const U &r) { return uint64_t(r.daten); }},
        {"sysstatus", 800, 4, 0xA0000021, [](const U &r) { return uint64_t(r.sysstatus); }},
        {"wwiv_regnum", 804, 4, 12345678, [](const U &r) { return uint64_t(r.wwiv_regnum); }},
        {"expires", 816, 4, 0xDEADBEEF, [](const U &r) { return uint64_t(r.expires); }},
        {"timeontoday", 868, 4, float_bits(1.5f),
         [](const U &r) { return uint64_t(float_bits(r.timeontoday)); }},
        {"gold", 888, 4, float_bits(-2.25f),
         [](const U &r) { return uint64_t(float_bits(r.gold)); }},
        {"res_gp[92]", 1016, 1, 0x5A, [](const U &r) { return uint64_t(uint8_t(r.res_gp[92])); }},
        {"qwk_max_msgs", 1018, 2, 0x0203, [](const U &r) { return uint64_t(r.qwk_max_msgs); }},
        {"qwk_max_msgs_per_sub", 1020, 2, 0x0405,
         [](const U &r) { return uint64_t(r.qwk_max_msgs_per_sub); }},
    });
    // The last field listed here ends at 1022, and the bit-field word tested below takes the
    // remaining two bytes up to 1024.
    EXPECT_EQ(sizeof(UserRec), 1024u);
}

// The bit fields of byte 1017 and word 1022, from the least significant
// bit in the order listed: each field gets its own bits of one pattern.
TEST(Records, UserRecBitFields) {
    struct Bits {
        const char *field;
        size_t offset;
        // shift counts from the lowest bit of byte 1017 for the first group and of the
        // little-endian word at 1022 for the second. width is the number of bits.
        int shift, width;
        std::function<unsigned(const UserRec &)> get;
    };
    // The language leaves the placement of bit fields to the implementation, so their order has to
    // be tested rather than assumed. The entries cover their storage without a gap: eight single
    // bits in byte 1017, and in the word at 1022 bits 0 to 4, 5 to 7, 8 to 11 and 12 to 15.
    const std::vector<Bits> bits = {
        {"use_internal_tag", 1017, 0, 1,
         [](const UserRec &r) { return unsigned(r.use_internal_tag); }},
        {"use_menusys", 1017, 1, 1, [](const UserRec &r) { return unsigned(r.use_menusys); }},
        {"use_three", 1017, 2, 1, [](const UserRec &r) { return unsigned(r.use_three); }},
        {"use_four", 1017, 3, 1, [](const UserRec &r) { return unsigned(r.use_four); }},
        {"use_five", 1017, 4, 1, [](const UserRec &r) { return unsigned(r.use_five); }},
        {"use_six", 1017, 5, 1, [](const UserRec &r) { return unsigned(r.use_six); }},
        {"use_seven", 1017, 6, 1, [](const UserRec &r) { return unsigned(r.use_seven); }},
        {"use_eight", 1017, 7, 1, [](const UserRec &r) { return unsigned(r.use_eight); }},
        {"qwk_dont_scan_mail", 1022, 0, 1,
         [](const UserRec &r) { return unsigned(r.qwk_dont_scan_mail); }},
        {"qwk_delete_mail", 1022, 1, 1,
         [](const UserRec &r) { return unsigned(r.qwk_delete_mail); }},
        {"qwk_dontsetnscan", 1022, 2, 1,
         [](const UserRec &r) { return unsigned(r.qwk_dontsetnscan); }},
        {"qwk_remove_color", 1022, 3, 1,
         [](const UserRec &r) { return unsigned(r.qwk_remove_color); }},
        {"qwk_convert_color", 1022, 4, 1,
         [](const UserRec &r) { return unsigned(r.qwk_convert_color); }},
        {"qwk_archive", 1022, 5, 3, [](const UserRec &r) { return unsigned(r.qwk_archive); }},
        {"qwk_leave_bulletin", 1022, 8, 1,
         [](const UserRec &r) { return unsigned(r.qwk_leave_bulletin); }},
        {"qwk_dontscanfiles", 1022, 9, 1,
         [](const UserRec &r) { return unsigned(r.qwk_dontscanfiles); }},
        {"qwk_keep_routing", 1022, 10, 1,
         [](const UserRec &r) { return unsigned(r.qwk_keep_routing); }},
        {"qwk_auto", 1022, 11, 1, [](const UserRec &r) { return unsigned(r.qwk_auto); }},
        {"qwk_protocol", 1022, 12, 4, [](const UserRec &r) { return unsigned(r.qwk_protocol); }},
    };
    // Patterns that give neighbouring fields different values.
    for (uint16_t pattern : {uint16_t(0xA5), uint16_t(0x5A), uint16_t(0xB6C9), uint16_t(0x6E35)}) {
        uint8_t raw[sizeof(UserRec)] = {};
        // Byte 1017 and the low byte of the word at 1022 get the same bits, so one formula for the
        // expected value serves both groups.
        raw[1017] = static_cast<uint8_t>(pattern);
        raw[1022] = static_cast<uint8_t>(pattern);
        // Only 0xB6C9 and 0x6E35 put anything here. The two patterns of one byte leave the fields
        // from bit 8 up at zero, which shows that nothing from the low byte reaches them.
        raw[1023] = static_cast<uint8_t>(pattern >> 8);
        UserRec rec;
        std::memcpy(&rec, raw, sizeof rec);
        for (const auto &b : bits) {
            // Moves the field down to bit 0 and masks off what lies above it. With 0xB6C9,
            // qwk_archive (shift 5, width 3) gives 6 and qwk_protocol (shift 12, width 4) gives
            // 11.
            unsigned want = (pattern >> b.shift) & ((1u << b.width) - 1);
            EXPECT_EQ(b.get(rec), want) << b.field << " with pattern " << std::hex << pattern;
        }
        // Bytes 1020 and 1021 were left at zero, so a nonzero value here means the word of bit
        // fields and the number before it share storage.
        EXPECT_EQ(uint16_t(rec.qwk_max_msgs_per_sub), 0) << "bit fields spill into 1020";
    }
}

TEST(Records, ConfigRecFields) {
    using C = ConfigRec;
    // The ends of the arrays are tied to what follows. An sl entry takes 14 bytes, so
    // sl[255].ability lies at 996 + 3570 + 10 = 4576 and ends at 4580, where autoval[0] begins;
    // autoval[9].restrict ends at 4660, where hangupphone begins. Numbers at odd offsets, such as
    // userreclen at 5313 and the float post_call_ratio at 5395, hold only while the struct is
    // packed.
    check_fields<C>({
        {"newuserpw", 0, 1, 'N', [](const C &r) { return uint64_t(uint8_t(r.newuserpw[0])); }},
        {"datadir", 204, 1, 'D', [](const C &r) { return uint64_t(uint8_t(r.datadir[0])); }},
        {"datadir[80]", 284, 1, '\\', [](const C &r) { return uint64_t(uint8_t(r.datadir[80])); }},
        {"sysopname", 836, 1, 'O', [](const C &r) { return uint64_t(uint8_t(r.sysopname[0])); }},
        {"closedsystem", 953, 1, 1, [](const C &r) { return uint64_t(r.closedsystem); }},
        {"systemnumber", 954, 2, 0x1357, [](const C &r) { return uint64_t(r.systemnumber); }},
        {"com_base[4]", 974, 2, 0x02F8, [](const C &r) { return uint64_t(r.com_base[4]); }},
        {"maxusers", 976, 2, 500, [](const C &r) { return uint64_t(r.maxusers); }},
        {"req_ratio", 988, 4, float_bits(0.75f),
         [](const C &r) { return uint64_t(float_bits(r.req_ratio)); }},
        {"sl[0].time_per_day", 996, 2, 0x0A0B,
         [](const C &r) { return uint64_t(r.sl[0].time_per_day); }},
        {"sl[255].ability", 996 + 255 * 14 + 10, 4, 0x11223344,
         [](const C &r) { return uint64_t(r.sl[255].ability); }},
        {"autoval[0].sl", 4580, 1, 20, [](const C &r) { return uint64_t(r.autoval[0].sl); }},
        {"autoval[9].restrict", 4658, 2, 0x00FF,
         [](const C &r) { return uint64_t(r.autoval[9].restrict); }},
        {"hangupphone", 4660, 1, 'h',
         [](const C &r) { return uint64_t(uint8_t(r.hangupphone[0])); }},
        {"netlowtime", 4702, 2, 0x0102, [](const C &r) { return uint64_t(r.netlowtime); }},
        {"arcs[3].arcl[31]", 5210, 1, 'L',
         [](const C &r) { return uint64_t(uint8_t(r.arcs[3].arcl[31])); }},
        {"arcs[0].extension", 4811, 1, 'Z',
         [](const C &r) { return uint64_t(uint8_t(r.arcs[0].extension[0])); }},
        {"userreclen", 5313, 2, 1024, [](const C &r) { return uint64_t(uint16_t(r.userreclen)); }},
        {"inactoffset", 5317, 2, 576, [](const C &r) { return uint64_t(uint16_t(r.inactoffset)); }},
        {"wwiv_reg_number", 5370, 4, 0x00C0FFEE,
         [](const C &r) { return uint64_t(r.wwiv_reg_number); }},
        {"post_call_ratio", 5395, 4, float_bits(3.0f),
         [](const C &r) { return uint64_t(float_bits(r.post_call_ratio)); }},
        {"sysstatusoffset", 5621, 2, 800,
         [](const C &r) { return uint64_t(uint16_t(r.sysstatusoffset)); }},
        {"network_type", 5623, 1, 2, [](const C &r) { return uint64_t(r.network_type); }},
        {"max_dirs", 5632, 2, 0x0040, [](const C &r) { return uint64_t(r.max_dirs); }},
        {"email_storage_type", 5636, 1, 2,
         [](const C &r) { return uint64_t(r.email_storage_type); }},
        {"sysconfig1", 5637, 4, 0x80000001, [](const C &r) { return uint64_t(r.sysconfig1); }},
        {"res[18]", 5659, 1, 0x7E, [](const C &r) { return uint64_t(uint8_t(r.res[18])); }},
    });
    // res[18] at 5659 is the last byte, so nothing may be added after it.
    EXPECT_EQ(sizeof(ConfigRec), 5660u);
}

// A field that fills its bytes without a NUL is read to the field's end
// and never into the next field.
TEST(Records, TextWithoutNulStopsAtField) {
    ShortMsgRec ssm;
    std::memset(&ssm, 'M', sizeof ssm); // tosys and touser are 'M' bytes too
    // 80 characters although message has 81 bytes: the last byte is not part of the text. Reading
    // on into tosys and touser would make the string longer, since they hold 'M' as well.
    EXPECT_EQ(ssm_text(ssm), std::string(80, 'M'));
    // A NUL inside the field ends the text there: bytes 0 to 4 remain, and the 'M' bytes after it
    // are ignored.
    ssm.message[5] = 0;
    EXPECT_EQ(ssm_text(ssm), "MMMMM");

    UserRec user;
    std::memset(&user, 'N', sizeof user);
    // The same rule for the name: 30 characters out of 31 bytes. realname follows at offset 31 and
    // is filled with 'N' too, so running over the end would show as extra characters.
    EXPECT_EQ(user_name(user), std::string(30, 'N'));
    // A NUL in the first byte gives an empty name, whatever stale bytes follow it.
    user.name[0] = 0;
    EXPECT_EQ(user_name(user), "");
}

} // namespace
