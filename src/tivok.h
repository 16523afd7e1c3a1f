// Tivok's shared ground: WWIV's record layouts, the program-wide flags, the
// version string every screen and log line names, and the few text rules
// every layer follows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#define TIVOK_VERSION                                                                              \
    "Tivok v10\xE1"                                                                                \
    "1"

#define TIVOK_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

// The records below are WWIV's files byte for byte; nothing may pad them.
#pragma pack(push, 1)

struct SLRec {
    uint16_t time_per_day;
    uint16_t time_per_logon;
    uint16_t messages_read;
    uint16_t emails;
    uint16_t posts;
    uint32_t ability;
};
static_assert(sizeof(SLRec) == 14);

struct ValRec {
    uint8_t sl;
    uint8_t dsl;
    uint16_t ar;
    uint16_t dar;
    uint16_t restrict;
};
static_assert(sizeof(ValRec) == 8);

struct ArcRec {
    char extension[4];
    char arca[32];
    char arce[32];
    char arcl[32];
};
static_assert(sizeof(ArcRec) == 100);

// CONFIG.DAT: one record. Only datadir and sysopname are used; the rest is
// carried so that the record has the file's size and layout.
struct ConfigRec {
    char newuserpw[21];
    char systempw[21];
    char msgsdir[81];
    char gfilesdir[81];
    char datadir[81];
    char dloadsdir[81];
    int8_t ramdrive;
    char tempdir[81];
    int8_t xmark;
    char regcode[83];
    char bbs_init_modem[51];
    char answer[21];
    char connect_300[21];
    char connect_1200[21];
    char connect_2400[21];
    char connect_9600[21];
    char connect_19200[21];
    char no_carrier[21];
    char ring[21];
    char terminal[21];
    char systemname[51];
    char systemphone[13];
    char sysopname[51];
    char executestr[51];
    uint8_t newusersl;
    uint8_t newuserdsl;
    uint8_t maxwaiting;
    uint8_t comport[5];
    uint8_t com_ISR[5];
    uint8_t primaryport;
    uint8_t newuploads;
    uint8_t closedsystem;
    uint16_t systemnumber;
    uint16_t baudrate[5];
    uint16_t com_base[5];
    uint16_t maxusers;
    uint16_t newuser_restrict;
    uint16_t sysconfig;
    uint16_t sysoplowtime;
    uint16_t sysophightime;
    uint16_t executetime;
    float req_ratio;
    float newusergold;
    SLRec sl[256];
    ValRec autoval[10];
    char hangupphone[21];
    char pickupphone[21];
    uint16_t netlowtime;
    uint16_t nethightime;
    char connect_300_a[21];
    char connect_1200_a[21];
    char connect_2400_a[21];
    char connect_9600_a[21];
    char connect_19200_a[21];
    ArcRec arcs[4];
    char beginday_c[51];
    char logon_c[51];
    int16_t userreclen;
    int16_t waitingoffset;
    int16_t inactoffset;
    char newuser_c[51];
    uint32_t wwiv_reg_number;
    char dial_prefix[21];
    float post_call_ratio;
    char upload_c[51];
    char dszbatchdl[81];
    char modem_type[9];
    char batchdir[81];
    int16_t sysstatusoffset;
    int8_t network_type;
    int16_t fuoffset;
    int16_t fsoffset;
    int16_t fnoffset;
    uint16_t max_subs;
    uint16_t max_dirs;
    uint16_t qscn_len;
    uint8_t email_storage_type;
    uint32_t sysconfig1;
    char res[19];
};
static_assert(sizeof(ConfigRec) == 5660);
static_assert(offsetof(ConfigRec, datadir) == 204);
static_assert(offsetof(ConfigRec, sysopname) == 836);
static_assert(offsetof(ConfigRec, sl) == 996);
static_assert(offsetof(ConfigRec, autoval) == 4580);
static_assert(offsetof(ConfigRec, arcs) == 4811);
static_assert(offsetof(ConfigRec, userreclen) == 5313);
static_assert(offsetof(ConfigRec, wwiv_reg_number) == 5370);
static_assert(offsetof(ConfigRec, sysstatusoffset) == 5621);
static_assert(offsetof(ConfigRec, sysconfig1) == 5637);
static_assert(offsetof(ConfigRec, res) == 5641);

// One user of USER.LST. Tivok reads name and inact, and sets one bit of
// sysstatus when it leaves a user a new SSM.
struct UserRec {
    unsigned char name[31];
    unsigned char realname[21];
    unsigned char callsign[7];
    unsigned char phone[13];
    unsigned char dataphone[13];
    unsigned char street[31];
    unsigned char city[31];
    unsigned char state[3];
    unsigned char country[4];
    unsigned char zipcode[11];
    unsigned char pw[9];
    unsigned char laston[9];
    unsigned char firston[9];
    unsigned char note[61];
    unsigned char macros[3][81];
    uint8_t sex;
    signed char res_char[78];
    uint8_t age;
    uint8_t inact;
    int8_t comp_type;
    uint8_t defprot;
    uint8_t defed;
    uint8_t screenchars;
    uint8_t screenlines;
    uint8_t num_extended;
    uint8_t optional_val;
    uint8_t sl;
    uint8_t dsl;
    uint8_t exempt;
    unsigned char colors[10];
    unsigned char bwcolors[10];
    unsigned char votes[20];
    uint8_t illegal;
    uint8_t waiting;
    uint8_t ontoday;
    uint8_t month;
    uint8_t day;
    uint8_t year;
    uint8_t language;
    uint8_t cbv;
    signed char res_byte[49];
    uint16_t homeuser;
    uint16_t homesys;
    uint16_t forwardusr;
    uint16_t forwardsys;
    uint16_t net_num;
    uint16_t msgpost;
    uint16_t emailsent;
    uint16_t feedbacksent;
    uint16_t fsenttoday1;
    uint16_t posttoday;
    uint16_t etoday;
    uint16_t ar;
    uint16_t dar;
    uint16_t restrict;
    uint16_t ass_pts;
    uint16_t uploaded;
    uint16_t downloaded;
    uint16_t lastrate;
    uint16_t logons;
    uint16_t emailnet;
    uint16_t postnet;
    uint16_t deletedposts;
    uint16_t chainsrun;
    uint16_t gfilesread;
    uint16_t banktime;
    uint16_t homenet;
    signed char res_short[48];
    uint32_t msgread;
    uint32_t uk;
    uint32_t dk;
    uint32_t daten;
    uint32_t sysstatus;
    uint32_t wwiv_regnum;
    uint32_t filepoints;
    uint32_t registered;
    uint32_t expires;
    signed char res_long[48];
    float timeontoday;
    float extratime;
    float timeon;
    float pos_account;
    float neg_account;
    float gold;
    signed char res_float[32];
    signed char res_gp[93];
    uint8_t use_internal_tag : 1;
    uint8_t use_menusys : 1;
    uint8_t use_three : 1;
    uint8_t use_four : 1;
    uint8_t use_five : 1;
    uint8_t use_six : 1;
    uint8_t use_seven : 1;
    uint8_t use_eight : 1;
    uint16_t qwk_max_msgs;
    uint16_t qwk_max_msgs_per_sub;
    uint16_t qwk_dont_scan_mail : 1;
    uint16_t qwk_delete_mail : 1;
    uint16_t qwk_dontsetnscan : 1;
    uint16_t qwk_remove_color : 1;
    uint16_t qwk_convert_color : 1;
    uint16_t qwk_archive : 3;
    uint16_t qwk_leave_bulletin : 1;
    uint16_t qwk_dontscanfiles : 1;
    uint16_t qwk_keep_routing : 1;
    uint16_t qwk_auto : 1;
    uint16_t qwk_protocol : 4;
};
static_assert(sizeof(UserRec) == 1024);
static_assert(offsetof(UserRec, realname) == 31);
static_assert(offsetof(UserRec, note) == 192);
static_assert(offsetof(UserRec, macros) == 253);
static_assert(offsetof(UserRec, sex) == 496);
static_assert(offsetof(UserRec, age) == 575);
static_assert(offsetof(UserRec, inact) == 576);
static_assert(offsetof(UserRec, colors) == 587);
static_assert(offsetof(UserRec, illegal) == 627);
static_assert(offsetof(UserRec, res_byte) == 635);
static_assert(offsetof(UserRec, homeuser) == 684);
static_assert(offsetof(UserRec, homenet) == 734);
static_assert(offsetof(UserRec, res_short) == 736);
static_assert(offsetof(UserRec, msgread) == 784);
static_assert(offsetof(UserRec, sysstatus) == 800);
static_assert(offsetof(UserRec, res_long) == 820);
static_assert(offsetof(UserRec, timeontoday) == 868);
static_assert(offsetof(UserRec, res_float) == 892);
static_assert(offsetof(UserRec, res_gp) == 924);
static_assert(offsetof(UserRec, qwk_max_msgs) == 1018);
static_assert(offsetof(UserRec, qwk_max_msgs_per_sub) == 1020);

// One SSM of SMW.DAT.
struct ShortMsgRec {
    signed char message[81];
    uint16_t tosys;
    uint16_t touser;
};
static_assert(sizeof(ShortMsgRec) == 85);
static_assert(offsetof(ShortMsgRec, tosys) == 81);
static_assert(offsetof(ShortMsgRec, touser) == 83);

#pragma pack(pop)

// WWIV 5 zeroes an SSM once its user has read it, and the record stays a
// free slot until a logoff compacts the file.
inline bool is_free_slot(const ShortMsgRec &r) {
    return r.tosys == 0 && r.touser == 0;
}

// A letter a-z in capitals; every other byte as it is. Only these letters
// change, whatever the locale, as the board itself compares names.
inline char upper_case(int c) {
    return static_cast<char>((c >= 'a' && c <= 'z') ? c - 32 : c);
}
// A whole text in capitals, by the same rule.
inline std::string upper_text(std::string s) {
    for (char &c : s) c = upper_case(c);
    return s;
}

// The integers above are read straight from the file's bytes.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "records are little-endian");

// Bit 0 of UserRec::inact: the user is deleted.
constexpr uint8_t kInactDeleted = 0x01;
// Bit of UserRec::sysstatus the board tests at logon to show waiting SSMs.
constexpr uint32_t kSysstatusSmw = 0x20;

constexpr int kSSMSize = sizeof(ShortMsgRec);
constexpr int kUserSize = sizeof(UserRec);

// Program-wide state.
extern uint8_t OkLogEntry; // 1: plain log entries are written
extern uint8_t OkDebug;    // 1: debug lines are written (/DEBUG)
extern FILE *LogFile;      // TIVOK.LOG, or null when it could not be opened
extern ConfigRec syscfg;   // CONFIG.DAT, loaded once at start-up
