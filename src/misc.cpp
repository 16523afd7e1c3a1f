// Placeholder (replaced by the real SMW.DAT and USER.LST operations).
#include "misc.h"

uint8_t WriteMessage(const ShortMsgRec *, int32_t, const ShortMsgRec *) { return 0; }
uint8_t DeleteSSM(int16_t, int32_t, const ShortMsgRec *) { return 0; }
std::string GetUserName(int16_t) { return ""; }
int16_t GetUserNumber(const char *) { return -1; }
uint8_t MarkSSMWaiting(int, int16_t) { return 0; }
int32_t SearchText(const char *) { return -1; }
int32_t SearchUsers(const char *) { return -1; }
int16_t ReturnError(const char *) { return -1; }
std::string ssm_text(const ShortMsgRec &) { return ""; }
std::string user_name(const UserRec &) { return ""; }
