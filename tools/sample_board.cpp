// The sample board: a CONFIG.DAT, a USER.LST of a dozen users (one deleted)
// and an SMW.DAT of a few SSMs, one with WWIV colour codes, one with a %.
#include "sample_board.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

namespace {

// Builds fixed-size board records in memory and dumps them to disk as raw bytes, so the struct
// layouts are the file formats. The make functions fill single records, the sample functions
// gather them into vectors, and the write functions pass those to one shared helper that replaces
// the target file. An open failure is reported on stderr and the remaining files are still
// attempted.
void write_bytes(const std::string &path, const void *data, size_t size) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        return;
    }
    // An empty vector may hand over a null pointer, so the write is skipped; the file is still
    // created, with zero length.
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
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

void write_config(const std::string &path, const char *datadir, const char *sysopname) {
    ConfigRec cfg;
    std::memset(&cfg, 0, sizeof cfg);
    std::snprintf(cfg.datadir, sizeof cfg.datadir, "%s", datadir);
    std::snprintf(cfg.sysopname, sizeof cfg.sysopname, "%s", sysopname);
    std::snprintf(cfg.systemname, sizeof cfg.systemname, "%s", "The Sample Board");
    cfg.maxusers = 500;
    // Must equal the stride write_users uses: user n starts at byte n * userreclen.
    cfg.userreclen = sizeof(UserRec);
    write_bytes(path, &cfg, sizeof cfg);
}

void write_users(const std::string &path, const std::vector<UserRec> &users) {
    write_bytes(path, users.data(), users.size() * sizeof(UserRec));
}

void write_ssms(const std::string &path, const std::vector<ShortMsgRec> &ssms) {
    write_bytes(path, ssms.data(), ssms.size() * sizeof(ShortMsgRec));
}

std::vector<UserRec> sample_users() {
    static const char *const names[] = {"",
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
    std::vector<UserRec> users;
    // The index is the user number, so reordering names changes who the SSMs reach: 8 is GANDALF.
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i)
        users.push_back(make_user(names[i], i == 5));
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

void make_sample_board(const std::string &dir) {
    std::string data = dir + "/DATA";
    // Must precede the writes into DATA, as fopen creates no directories. If DATA already exists,
    // mkdir fails harmlessly and the files are overwritten.
    mkdir(data.c_str(), 0777);
    write_config(dir + "/CONFIG.DAT", "DATA\\", "Orvane");
    write_users(data + "/USER.LST", sample_users());
    write_ssms(data + "/SMW.DAT", sample_ssms());
}
