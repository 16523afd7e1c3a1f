// The board's files as the tests read and make them: a folder of their own,
// whole files, SSM records, and the users' sysstatus in USER.LST. Nothing
// here needs a console, so that every test program can use it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tivok.h"

// A fresh folder that is the current directory while the object lives.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }

  private:
    std::string path_;
    std::string previous_;
};

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);
// True when the name is there, whatever it is (a dangling link counts).
bool file_exists(const std::string &path);

// The whole records in SMW.DAT's bytes, or in the file.
std::vector<ShortMsgRec> ssms_in(const std::string &bytes);
std::vector<ShortMsgRec> read_ssms(const std::string &path);
std::string ssm_bytes(const std::vector<ShortMsgRec> &ssms);
// Byte for byte the same records.
bool same(const ShortMsgRec &a, const ShortMsgRec &b);
bool same(const std::vector<ShortMsgRec> &a, const std::vector<ShortMsgRec> &b);

// Byte `at` of USER.LST lies in a user's sysstatus.
bool in_sysstatus(size_t at);
// User n's sysstatus in USER.LST's bytes (read once for many users), 0
// past the end; the same read from the file.
uint32_t sysstatus_in(const std::string &users, int n);
uint32_t sysstatus_of(const std::string &path, int n);
// USER.LST's bytes with user n's sysstatus replaced.
std::string with_sysstatus(std::string users, int n, uint32_t sysstatus);
// A board as its nodes leave it: every user an SSM of SMW.DAT waits for
// (tosys 0, in use) has the "SSM waiting" flag in USER.LST, so that a
// start finds no flag to put right.
void flag_recipients(const std::string &smw, const std::string &users);
