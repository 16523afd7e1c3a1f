// The program driver: start-up (log, CONFIG.DAT, switches, main screen),
// the message browser loop and the commands E, W, D, X and S.
#include "driver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "board.h"
#include "delivery.h"
#include "exists.h"
#include "hooks.h"
#include "ldbt.h"
#include "mine.h"
#include "misc.h"
#include "platform/platform.h"
#include "records.h"
#include "run.h"
#include "switches.h"
#include "text.h"

namespace {

constexpr size_t kLineRoom = 161; // one formatted line: 160 characters

// The terminal went away or a signal asked us to end: the shutdown runs
// from the next key read or delay, so the file operation in hand finishes.
void stop_run(const char *reason) {
    if (bye_in_progress()) return;
    if (reason == kStopQuit) bye(0, "%s finished processing.", TIVOK_VERSION);
    bye(1, "%s", reason);
}

// A question on the status line, answered with one key: Y is yes.
// Keys typed before it appeared are dropped first, so that type-ahead
// never confirms a deletion or a send the sysop has not seen asked.
bool ask(const char *question) {
    return status_key(question, true) == 'Y';
}

// A status-line error: the text stays until a key, which is discarded;
// only a key pressed once it is visible dismisses it.
void status_error(const char *text) {
    status_key(text, true);
}

// What the browser pass read, and whether it showed a record of the file.
struct Pass {
    int32_t Control;    // index of the SSM shown
    int32_t drawn;      // the index the screen shows: Control as the last pass drew it
    int32_t NumberSSM;  // last index; 0 for an empty file
    ShortMsgRec SSMrec; // the record in hand
    ShortMsgRec shown;  // the bytes shown in this pass
    bool have_shown;    // false when the file held no record
};

// ------------------------------------------------------------ start-up

void apply_switches(int NumberParameters, char **Switch) {
    for (int a = 1; a < NumberParameters; ++a) {
        DosSwitch s = dos_switch(Switch[a]);
        if (s == DosSwitch::kHelp) {
            Log("/?  -- Displaying help screen(s).");
            DisplayScreen(2);
            print_centred(6,
                          "\x05"
                          "1\x03"
                          "k%s HELP SCREEN",
                          TIVOK_VERSION);
            con_getch();
            bye(-1, "Displayed help screen.");
        }
        apply_switch(s);
    }
}

void start_up(int NumberParameters, char **Switch) {
    run_reset();
    con_on_stop(stop_run);
    use_screen_hooks();
    BoardWaitFor(-1); // the sysop decides how long a held file is waited for

    con_clrscr();
    con_hide_cursor();

    RunStart start = run_open(RunKind::kFullScreen);
    if (start == kRunNoConfig) {
        bye_advice("start tivok in the board's directory, or give it with --board DIR");
        bye(2, "CONFIG.DAT *NOT* found in %s!", run_board_place().c_str());
    }
    if (start == kRunBadConfig) {
        if (OkDebug) Debug("CONFIG.DAT: %s", dos_cause());
        bye_cause(dos_cause());
        bye(3, "Could not read CONFIG.DAT!");
    }

    apply_switches(NumberParameters, Switch);

    if (OkDebug) {
        std::string path = board_path("SMW.DAT");
        if (FileExist(path.c_str()))
            Debug("SSM data file located at: %s", syscfg.datadir);
        else
            Debug("SSM data file NOT located at: %s", syscfg.datadir);
    }

    // A pack a killed run left half done is finished before anything is
    // shown; a journal that cannot be finished from here ends the run.
    std::string refusal;
    if (!RecoverPack(&refusal) && !refusal.empty()) bye(5, "%s", refusal.c_str());

    DisplayScreen(1);
    print_centred(5,
                  " \x03"
                  "n%s Short Message Utility \x03"
                  "b\xC4 \x03"
                  "kfor WWIV boards on Linux",
                  TIVOK_VERSION);
}

// The greeting that seeds a missing SMW.DAT. A long sysop name is cut so
// that the whole greeting, closing colour code and "!" included, fits.
ShortMsgRec greeting() {
    ShortMsgRec rec;
    std::memset(&rec, 0, sizeof rec);
    constexpr int kFrame = 37; // the greeting's bytes besides the name
    int room = static_cast<int>(sizeof rec.message) - 1 - kFrame;
    std::snprintf(reinterpret_cast<char *>(rec.message), sizeof rec.message,
                  "\x03"
                  "6Thanks for using %s, \x03"
                  "2%.*s\x03"
                  "6!",
                  TIVOK_VERSION, room, syscfg.sysopname);
    rec.tosys = 0;
    rec.touser = 1;
    return rec;
}

// ------------------------------------------------------------ browser

// The record shown, with its recipient's name looked up. A free slot has
// no recipient to look up, so it costs no read of USER.LST and no log line.
void draw_record(const ShortMsgRec &rec) {
    if (is_free_slot(rec)) {
        draw_ssm(rec, "");
        return;
    }
    std::string name = GetUserName(static_cast<int16_t>(rec.touser));
    if (name.empty()) {
        Log("Error getting user information for user #%d", rec.touser);
        draw_ssm(rec, nullptr);
    } else {
        draw_ssm(rec, name.c_str());
    }
}

// One pass's reading and drawing of SMW.DAT. The file is had before
// anything is cleared: when the sysop gives up waiting for another
// program that holds it, the browser stays as it was drawn, with a note,
// and the next key acts on it and tries again.
void show_pass(const std::string &FileName, Pass &pass) {
    int handle = OpenBoardFile(FileName, kDosReadWrite | kDosCreate);
    if (handle < 0 && dos_share_violation()) {
        // The key given up at the wait changes nothing: the next key acts
        // from the SSM the screen shows.
        pass.Control = pass.drawn;
        status_print("\x03"
                     "l%s is still in use by another program; the next key tries again",
                     dos_resolve(FileName.c_str()).c_str());
        return;
    }
    if (handle < 0) {
        bye_cause(dos_cause());
        bye(5, "Error accessing %sSMW.DAT!", syscfg.datadir);
    }
    Cover_Up(1, 9, 80, 0);
    Cover_Up(1, 13, 80, 0);
    status_clear();
    // A file of 1 to 84 bytes holds no whole record: it is shown as empty.
    // An index is 32-bit: records beyond that are out of the browser's reach.
    int64_t records = std::min<int64_t>(ssm_count(handle), INT32_MAX);
    pass.have_shown = false;
    if (records > 0) {
        pass.NumberSSM = static_cast<int32_t>(records - 1);
        // The board may have shrunk the file since the last pass.
        if (pass.Control > pass.NumberSSM) pass.Control = pass.NumberSSM;
        ShortMsgRec rec;
        if (read_ssm(handle, pass.Control, &rec)) {
            pass.SSMrec = rec;
            pass.shown = rec;
            pass.have_shown = true;
        }
    }
    dos_close(handle);

    if (!pass.have_shown) {
        pass.Control = 0;
        pass.NumberSSM = 0;
        print_centred(9, "---- NO ENTRIES IN THIS FILE ----");
        print_centred(13, "-----");
    } else {
        draw_record(pass.SSMrec);
    }
    pass.drawn = pass.Control;
    draw_counters(pass.Control, pass.NumberSSM);
}

// The browser's key, upper-cased. The paging keys of a PC keyboard page as
// the bracket keys do; any other key without a character code is no key.
constexpr int kKeyNone = -1;
constexpr int kKeyFirst = -2; // Home
constexpr int kKeyLast = -3;  // End

int browser_key() {
    int c = con_getch();
    if (c != 0) return upper_case(c);
    switch (con_getch()) {
    case kScanRight:
    case kScanDown: return ']';
    case kScanLeft:
    case kScanUp: return '[';
    case kScanPgDn: return '}';
    case kScanPgUp: return '{';
    case kScanHome: return kKeyFirst;
    case kScanEnd: return kKeyLast;
    default: return kKeyNone;
    }
}

// ------------------------------------------------------------ commands

const char *const kEnterMessage =
    "\x03"
    "bPlease enter the new message now. (CTRL-C, then # for color codes)";
const char *const kCertain = "\x03"
                             "lAre you certain you want this message?";
const char *const kChanged = "\x03"
                             "lThis SSM changed on disk; nothing was changed!  Press any key!";

// E keeps the bytes after the NUL as the record had them; W starts from a
// record of zeros, so that no other SSM's text rides along.
void set_message(ShortMsgRec &rec, const std::string &text) {
    std::memcpy(rec.message, text.c_str(), text.size() + 1);
}

// A failed write: its log line, shown with the status text around it.
void write_error(const char *line) {
    Log("%s", line);
    char text[kLineRoom];
    std::snprintf(text, sizeof text,
                  "\x03"
                  "l%s  Press any key",
                  line);
    status_error(text);
}

void changed_on_disk(const char *command) {
    Log("The SSM shown changed on disk; nothing was changed! (%s)", command);
    status_error(kChanged);
}

void edit_message(Pass &pass) {
    if (!pass.have_shown) {
        status_error("\x03"
                     "lThere is no SSM here to edit!  Press any key!");
        return;
    }
    status_print("%s", kEnterMessage);
    // Up in the empty field brings the SSM shown in, to be mended.
    std::string text = Input(1, 1, 9, 80, 7, ssm_text(pass.shown).c_str());
    if (text.empty()) return;
    if (!ask(kCertain)) return;
    set_message(pass.SSMrec, text);
    WriteResult done = WriteShownMessage(&pass.SSMrec, pass.Control, pass.shown);
    if (done == WriteResult::kChangedOnDisk)
        changed_on_disk("edit");
    else if (done == WriteResult::kFailed)
        write_error("Error writing new message! (edit)");
}

void send_to_all(ShortMsgRec &rec) {
    SentToAll sent = SendToAll(rec);
    if (!sent.opened) {
        status_error("\x03"
                     "lError opening USER.LST!  Press any key!");
        return;
    }
    // User numbers here are 16-bit signed: those past them are not skipped
    // in silence.
    if (sent.past_reach) {
        Log("Users past #%d were not sent to; tivok --send ALL reaches them. (ALL)",
            static_cast<int>(user_reach()));
        char past[kLineRoom];
        std::snprintf(past, sizeof past,
                      "\x03"
                      "lNot sent to users past #%d: tivok --send ALL reaches them!  Press any key!",
                      static_cast<int>(user_reach()));
        status_error(past);
    }
    char text[kLineRoom];
    if (sent.not_sent) {
        std::snprintf(text, sizeof text,
                      "\x03"
                      "l%d of %d users did not get the SSM!  Press any key!",
                      sent.not_sent, sent.tried);
        status_error(text);
    } else if (sent.not_marked) {
        std::snprintf(text, sizeof text,
                      "\x03"
                      "l%d of %d users could not be marked as having it waiting!  Press any key!",
                      sent.not_marked, sent.tried);
        status_error(text);
    }
    std::string note = sent.not_sent ? "" : OnLineNote(OnLineRecipients(), NoteFor::kStatusLine);
    if (!note.empty()) status_error(note.c_str());
}

void write_message() {
    status_print("%s", kEnterMessage);
    std::string s = Input(1, 1, 9, 80, 7);
    if (s.empty()) return;
    if (!ask(kCertain)) return;
    status_print("%s", "\x03"
                       "cSend to? (partial name/number or ALL for all users):");
    std::string stemp = Input(0, 56, 21, 20, 31);
    if (stemp.empty()) return;
    ShortMsgRec rec;
    std::memset(&rec, 0, sizeof rec); // tosys 0: a new SSM is for this system
    set_message(rec, s);
    if (stemp == "ALL") {
        send_to_all(rec);
        return;
    }
    int16_t n = GetUserNumber(stemp.c_str());
    if (n == -1) return;
    rec.touser = static_cast<uint16_t>(n);
    if (!WriteMessage(&rec, -1)) {
        write_error("Error writing new message! (add new)");
        return;
    }
    if (!MarkOneWaiting(n))
        status_error("\x03"
                     "lThe SSM is written, but USER.LST could not be marked!  Press any key!");
    std::string note = OnLineNote(OnLineRecipients(n), NoteFor::kStatusLine);
    if (!note.empty()) status_error(note.c_str());
}

void delete_result(WriteResult done, const char *command) {
    if (done == WriteResult::kChangedOnDisk)
        changed_on_disk(command);
    else if (done == WriteResult::kFailed)
        status_error("\x03"
                     "lERROR: Could not open SSM data file!   Press any key!");
}

// D and X act only on an SSM the sysop saw: on an empty file there is none.
void delete_message(Pass &pass) {
    if (ask("\x03"
            "lAre you certain you want to delete this SSM?") &&
        pass.have_shown)
        delete_result(DeleteShownSSM(pass.Control, pass.shown), "delete");
    pass.Control = 0;
}

void delete_user_messages(Pass &pass) {
    if (ask("\x03"
            "lAre you certain you want to delete all SSMs to this user?") &&
        pass.have_shown)
        delete_result(DeleteSSM(static_cast<int16_t>(pass.SSMrec.touser), -1)
                          ? WriteResult::kDone
                          : WriteResult::kFailed,
                      "delete all");
    pass.Control = 0;
}

const char *const kSearchPrompt = "\x03"
                                  "cSearch (\x03"
                                  "kU\x03"
                                  "c)ser name/number, (\x03"
                                  "kM\x03"
                                  "c)essage, or (\x03"
                                  "lQ\x03"
                                  "c)uit:";
const char *const kFindUser = "\x03"
                              "bUser {partial} name/number to find\x03"
                              "o:";
const char *const kFindText = "\x03"
                              "bText to find\x03"
                              "o:";

// What to search for, typed on the status line just behind its prompt.
std::string search_field(const char *prompt, uint8_t column, uint8_t length) {
    status_print("%s", prompt);
    return Input(0, column, 21, length, 28);
}

void search(Pass &pass) {
    uint8_t Done1 = 0;
    status_print("%s", kSearchPrompt);
    while (!Done1) {
        int32_t n = -1;
        // A key without a character code is one key, and none of these.
        switch (answer_key()) {
        case 'U': {
            Done1 = 1;
            std::string t = search_field(kFindUser, 39, 30);
            if (!t.empty()) n = SearchUsers(t.c_str());
            break;
        }
        case 'M': {
            Done1 = 1;
            std::string t = search_field(kFindText, 17, 10);
            if (!t.empty()) n = SearchText(t.c_str());
            break;
        }
        case 'Q': Done1 = 1; break;
        default: break;
        }
        if (n > -1) pass.Control = n;
    }
}

// The notice of a USER.LST longer than this screen's user numbers reach,
// logged and shown under the first SSM until the first key; empty when it
// is not.
std::string beyond_reach() {
    int32_t last = LastUserInFile();
    if (last <= user_reach()) return "";
    Log("USER.LST goes on to user #%d; the full screen reaches users 1 to %d only (tivok --send "
        "and --list reach every user).",
        static_cast<int>(last), static_cast<int>(user_reach()));
    char text[kLineRoom];
    std::snprintf(text, sizeof text,
                  "USER.LST goes on to #%d; the full screen reaches users 1 to %d only.",
                  static_cast<int>(last), static_cast<int>(user_reach()));
    return text;
}

// Set when the sysop gives up a wait for a held file: the key in hand then
// leaves the browser where it was.
bool wait_given_up = false;

bool sysop_gives_up(unsigned ms) {
    bool gave_up = con_escape_pressed(ms);
    if (gave_up) wait_given_up = true;
    return gave_up;
}

} // namespace

void use_screen_hooks() {
    file_hooks = {
        .packing = pack_progress,
        .sending = send_progress,
        .wait_begins = wait_notice,
        .given_up = sysop_gives_up, // the sysop gives up with Escape
        .wait_ends = wait_notice_ends,
        .ask_user_meant = ask_user_meant,
        .ask_match_wanted = ask_match_wanted,
        .show_match = draw_match,
        .report_error = ReturnError,
    };
}

void tivok_main(int NumberParameters, char **Switch) {
    Pass pass;
    std::memset(&pass, 0, sizeof pass);
    uint8_t Done = 0;
    start_up(NumberParameters, Switch);

    std::string FileName = board_path("SMW.DAT");
    if (!FileExist(FileName.c_str())) {
        pass.SSMrec = greeting();
        // The greeting reaches the sysop only once the board is told of it.
        if (WriteMessage(&pass.SSMrec, 0)) MarkOneWaiting(1);
    }
    RepairWaitingBits(); // flags a killed send or a node's logoff left clear
    std::string beyond = beyond_reach();

    while (!Done) {
        show_pass(FileName, pass);
        if (!beyond.empty())
            status_print("\x03"
                         "l%s",
                         beyond.c_str());
        beyond.clear();
        wait_given_up = false;
        switch (browser_key()) {
        case ']':
            if (++pass.Control > pass.NumberSSM) pass.Control = 0;
            break;
        case '[':
            if (--pass.Control < 0) pass.Control = pass.NumberSSM;
            break;
        case '}':
            pass.Control += 10;
            if (pass.Control > pass.NumberSSM) pass.Control = 0;
            break;
        case '{':
            pass.Control -= 10;
            if (pass.Control < 0) pass.Control = pass.NumberSSM;
            break;
        case kKeyFirst: pass.Control = 0; break;
        case kKeyLast: pass.Control = pass.NumberSSM; break;
        case 'Q': Done = 1; break;
        case 'E': edit_message(pass); break;
        case 'W': write_message(); break;
        case 'D': delete_message(pass); break;
        case 'X': delete_user_messages(pass); break;
        case 'S': search(pass); break;
        default: break;
        }
        // A command whose wait the sysop gave up changed no file; nor does
        // it move the browser (D and X go back to the first SSM otherwise).
        if (wait_given_up) pass.Control = pass.drawn;
    }
    bye(0, "%s finished processing.", TIVOK_VERSION);
}
