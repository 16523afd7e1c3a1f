// The boards: the tests' small sample board (a CONFIG.DAT, a USER.LST of a
// dozen users, one deleted, and an SMW.DAT of a few SSMs, one with WWIV
// colour codes, one with a %), and the practice board that shows all a
// board can hold.
#include "sample_board.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

namespace {

// Both boards' users, index = user number (record 0 is not a user); the
// practice board gives each a level, flags and a last call of its own.
constexpr const char *kUserNames[] = {"",
                                      "ORVANE",
                                      "ALLEN WRENCH",
                                      "BETTY BOOP",
                                      "CAPTAIN CRUNCH",
                                      "DARK AVENGER",
                                      "ELVIRA",
                                      "FAST EDDIE",
                                      "GANDALF",
                                      "HACKER JACK",
                                      "IRON MAIDEN",
                                      "JOLLY ROGER",
                                      "KILOBYTE KATE"};
constexpr size_t kUserCount = sizeof kUserNames / sizeof kUserNames[0];
constexpr size_t kDeletedUser = 5;

bool write_bytes(const std::string &path, const void *data, size_t size) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        return false;
    }
    bool done = size == 0 || std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0) done = false;
    if (!done) std::perror(path.c_str());
    return done;
}

} // namespace

ShortMsgRec make_ssm(const char *text, uint16_t touser, uint16_t tosys) {
    ShortMsgRec rec;
    // Zeroing first keeps stray stack bytes out of the file, since the whole record is written.
    std::memset(&rec, 0, sizeof rec);
    // The "%s" format keeps a % in the text literal, as in "100% - enjoy"; overlong text is cut to
    // fit with its terminating NUL.
    std::snprintf(reinterpret_cast<char *>(rec.message), sizeof rec.message, "%s", text);
    rec.tosys = tosys;
    rec.touser = touser;
    return rec;
}

UserRec make_user(const char *name, bool deleted) {
    UserRec user;
    std::memset(&user, 0, sizeof user);
    std::snprintf(reinterpret_cast<char *>(user.name), sizeof user.name, "%s", name);
    std::snprintf(reinterpret_cast<char *>(user.realname), sizeof user.realname, "%s",
                  "Sample User");
    user.sl = 10;
    user.screenchars = 80;
    user.screenlines = 25;
    if (deleted) user.inact |= kInactDeleted;
    return user;
}

bool write_config(const std::string &path, const char *datadir, const char *sysopname) {
    ConfigRec cfg;
    std::memset(&cfg, 0, sizeof cfg);
    std::snprintf(cfg.datadir, sizeof cfg.datadir, "%s", datadir);
    std::snprintf(cfg.sysopname, sizeof cfg.sysopname, "%s", sysopname);
    std::snprintf(cfg.systemname, sizeof cfg.systemname, "%s", "The Sample Board");
    cfg.maxusers = 500;
    cfg.userreclen = sizeof(UserRec);
    return write_bytes(path, &cfg, sizeof cfg);
}

bool write_users(const std::string &path, const std::vector<UserRec> &users) {
    return write_bytes(path, users.data(), users.size() * sizeof(UserRec));
}

bool write_ssms(const std::string &path, const std::vector<ShortMsgRec> &ssms) {
    return write_bytes(path, ssms.data(), ssms.size() * sizeof(ShortMsgRec));
}

std::vector<UserRec> sample_users() {
    std::vector<UserRec> users;
    for (size_t i = 0; i < kUserCount; ++i)
        users.push_back(make_user(kUserNames[i], i == kDeletedUser));
    return users;
}

// Literals are split after \x03 because a hex escape swallows every hex digit that follows:
// "\x031" would be one escape, not byte 3 and then '1'.
std::vector<ShortMsgRec> sample_ssms() {
    return {
        make_ssm("Your upload UTILS.ZIP has been validated. Thanks!", 3),
        make_ssm("\x03"
                 "1GANDALF\x03"
                 "0 replied to your post in \x03"
                 "2General Chat\x03"
                 "0.",
                 2),
        make_ssm("Your ratio is now 100% - enjoy the file areas!", 7),
        make_ssm("\x03"
                 "6Network mail has arrived from \x03"
                 "4 FidoNet \x03"
                 "0.",
                 1),
        make_ssm("ELVIRA read your e-mail \"Meeting on Friday\".", 8),
    };
}

namespace {

// A board in dir: CONFIG.DAT naming DATA as the data directory, which holds
// the users and the SSMs.
bool write_board(const std::string &dir, const std::vector<UserRec> &users,
                 const std::vector<ShortMsgRec> &ssms) {
    std::string data = dir + "/DATA";
    mkdir(data.c_str(), 0777);
    return write_config(dir + "/CONFIG.DAT", "DATA\\", "Orvane") &&
           write_users(data + "/USER.LST", users) && write_ssms(data + "/SMW.DAT", ssms);
}

} // namespace

bool make_sample_board(const std::string &dir) {
    return write_board(dir, sample_users(), sample_ssms());
}

namespace {

// A user of the practice board: security level, AR flags as letters, and
// the last call as days before today.
struct PracticeUser {
    uint8_t sl;
    const char *ar;
    int days_ago;
};

// Level 10 is a new caller, 20 to 60 validated callers, 80 and up the
// co-sysops, 255 the sysop; the last calls reach from today to years back,
// so that since= tells them apart whatever the date.
constexpr PracticeUser kPracticeUsers[] = {
    {0, "", 0},                   // not a user
    {255, "ABCDEFGHIJKLMNOP", 0}, // ORVANE
    {200, "ABC", 1},              // ALLEN WRENCH
    {80, "C", 6},                 // BETTY BOOP
    {50, "B", 40},                // CAPTAIN CRUNCH
    {30, "", 300},                // DARK AVENGER
    {30, "A", 3},                 // ELVIRA
    {20, "", 420},                // FAST EDDIE
    {100, "AC", 0},               // GANDALF
    {10, "", 2},                  // HACKER JACK
    {60, "D", 90},                // IRON MAIDEN
    {20, "", 3000},               // JOLLY ROGER
    {90, "CE", 200},              // KILOBYTE KATE
};
static_assert(sizeof kPracticeUsers / sizeof kPracticeUsers[0] == kUserCount);
constexpr uint16_t kNoSuchUser = kUserCount;

// WWIV's MM/DD/YY of the day `days` before `today`.
void set_day(unsigned char (&field)[9], time_t today, int days) {
    time_t t = today - static_cast<time_t>(days) * 86400;
    struct tm day;
    localtime_r(&t, &day);
    char text[48]; // WWIV keeps two digits of the year
    std::snprintf(text, sizeof text, "%02d/%02d/%02d", day.tm_mon + 1, day.tm_mday,
                  day.tm_year % 100);
    std::memcpy(field, text, sizeof field - 1);
    field[sizeof field - 1] = 0;
}

} // namespace

std::vector<UserRec> practice_users(time_t today) {
    std::vector<UserRec> users = sample_users();
    for (size_t u = 1; u < users.size(); ++u) {
        const PracticeUser &p = kPracticeUsers[u];
        UserRec &user = users[u];
        user.sl = p.sl;
        user.dsl = p.sl;
        for (const char *a = p.ar; *a; ++a)
            user.ar = static_cast<uint16_t>(user.ar | 1u << (*a - 'A'));
        set_day(user.laston, today, p.days_ago);
        set_day(user.firston, today, p.days_ago + 400);
    }
    for (const ShortMsgRec &ssm : practice_ssms())
        if (ssm.tosys == 0 && ssm.touser > 0 && ssm.touser < users.size() && ssm.touser != 4 &&
            ssm.touser != 7)
            users[ssm.touser].sysstatus |= kSysstatusSmw;
    return users;
}

std::vector<ShortMsgRec> practice_ssms() {
    ShortMsgRec free_slot;
    std::memset(&free_slot, 0, sizeof free_slot);
    // The tests' five first, so that what a test shows of them the demo
    // shows too.
    std::vector<ShortMsgRec> ssms = sample_ssms();
    ssms.insert(
        ssms.end(),
        {
            free_slot,
            make_ssm("Your account is closed as you asked. Farewell from the sysop!", 5),
            make_ssm("ORVANE of The Sample Board read your net mail.", 12, 2), // for system 2
            make_ssm("Your request for the handle NEO waits for the sysop.", kNoSuchUser),
            make_ssm("|#5Happy birthday, |#2ELVIRA|#0! Enjoy an extra hour on line today.", 6),
            make_ssm("Your post \"Cereal Wars\" was moved to the Debate sub.", 4),
            make_ssm("Your upload METAL.MOD has been validated. Thanks!", 10),
            make_ssm("You now have access to the Programming sub. Welcome aboard!", 12),
            make_ssm("Your file request TETRIS.ZIP is ready for download.", 9),
            make_ssm("JOLLY ROGER sent you a file: TREASURE.TXT", 11),
            make_ssm("|14The board's birthday party is on Saturday at 9!|07", 2),
            free_slot,
            make_ssm("New user HACKER JACK waits for validation.", 1),
            make_ssm("\x03"
                     "2You won this month's trivia contest: \x03"
                     "1500 file points\x03"
                     "0!",
                     3),
            make_ssm("Your time bank holds 45 minutes; take them out at the main menu.", 8),
            make_ssm("Your vote in \"Best Door Game\" was counted.", 6),
            make_ssm("Your upload CHEATS.TXT was refused: it is on the board already.", 7),
            make_ssm("Your post in Hardware Talk has 5 replies.", 4),
            make_ssm("\x03"
                     "4 The nightly backup finished without errors. \x03"
                     "0",
                     1),
        });
    return ssms;
}

bool make_practice_board(const std::string &dir, time_t today) {
    return write_board(dir, practice_users(today), practice_ssms());
}
