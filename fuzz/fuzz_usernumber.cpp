// GetUserNumber with any typed text and any answers, over a list of a
// dozen users (user 5 deleted): the result is -1 or a user who is there.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "driver.h"
#include "fuzz_common.h"
#include "misc.h"

namespace {

constexpr int kUsers = 12;

void write_list() {
    std::vector<UserRec> users(kUsers + 1);
    std::memset(users.data(), 0, users.size() * sizeof(UserRec));
    const char *names[] = {
        "",   "ORVANE",  "ALLEN WRENCH", "BETTY BOOP",  "7 OF NINE", "DELETED ONE", "ELVIRA",
        "-1", "GANDALF", "HACKER 32767", "IRON MAIDEN", "JOLLY",     "KATE"};
    for (int u = 0; u <= kUsers; ++u)
        std::snprintf(reinterpret_cast<char *>(users[u].name), sizeof users[u].name, "%s",
                      names[u]);
    users[5].inact = kInactDeleted;
    fuzz_write("DATA/USER.LST", reinterpret_cast<const uint8_t *>(users.data()),
               users.size() * sizeof(UserRec));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_scratch_dir();
    write_list();
    use_screen_hooks();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const uint8_t *nul = static_cast<const uint8_t *>(std::memchr(data, 0, size));
    size_t text_len = nul ? static_cast<size_t>(nul - data) : size;
    if (text_len == 0 || text_len > 30) return 0; // the callers never pass an empty text
    std::string text(reinterpret_cast<const char *>(data), text_len);
    std::vector<int> answers;
    for (size_t i = text_len + 1; i < size; ++i) answers.push_back(data[i]);
    mem_reset();
    con_on_stop(nullptr);
    mem_set_keys(answers);
    int16_t n = GetUserNumber(text.c_str());
    if (n != -1 && (n < 1 || n > kUsers || n == 5)) std::abort();
    return 0;
}
