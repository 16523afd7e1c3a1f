// The file layer draws nothing and reads no key: the user choice and the
// searches ask the sysop through the file hooks, and go by the answers the
// hooks give.
#include <string>
#include <utility>
#include <vector>

#include "hooks.h"
#include "misc_fixture.h"

namespace {

// What the hooks were asked, and the answers they give in turn.
struct Asked {
    std::vector<std::string> users;
    int matches = 0;
    std::vector<Answer> answers;
};

Asked &asked() {
    static Asked a;
    return a;
}

Answer next_answer() {
    if (asked().answers.empty()) return Answer::kQuit;
    Answer a = asked().answers.front();
    asked().answers.erase(asked().answers.begin());
    return a;
}

class FileLayerAsks : public MiscFiles {
  protected:
    void SetUp() override {
        MiscFiles::SetUp();
        // JO is in users 2 and 4; user 4 has SSMs 1 and 3.
        write_user_list(users, {make_user("ORVANE"), make_user("JOHN SMITH"),
                                make_user("BETTY BOOP"), make_user("JOAN JETT")});
        write_ssms(smw, {make_ssm("HELLO ONE", 1), make_ssm("HELLO FOUR", 4), make_ssm("OTHER", 2),
                         make_ssm("HELLO AGAIN", 4)});
        file_hooks = silent_hooks();
        file_hooks.ask_user_meant = [](const char *name) {
            asked().users.push_back(name);
            return next_answer();
        };
        file_hooks.ask_match_wanted = [] {
            ++asked().matches;
            return next_answer();
        };
        before_ = screen_now();
        mem_set_keys(keys("YQ")); // keys no one may read
    }
    void TearDown() override {
        EXPECT_EQ(screen_now().cells, before_.cells) << "nothing drawn";
        EXPECT_EQ(mem_keys_left(), 2u) << "no key read";
        use_screen_hooks();
        MiscFiles::TearDown();
    }
    void answers(std::vector<Answer> a) { asked() = {{}, 0, std::move(a)}; }
    Shot before_;
};

TEST_F(FileLayerAsks, UserChoice) {
    const std::vector<std::string> both = {"JOHN SMITH", "JOAN JETT"};
    const struct {
        std::vector<Answer> answers;
        int16_t user;
        std::vector<std::string> asked;
    } cases[] = {
        {{Answer::kYes, Answer::kNo}, 2, both}, {{Answer::kYes, Answer::kYes}, 4, both},
        {{Answer::kNo, Answer::kNo}, -1, both}, {{Answer::kYes, Answer::kQuit}, -1, both},
        {{Answer::kQuit}, -1, {"JOHN SMITH"}},
    };
    for (const auto &c : cases) {
        answers(c.answers);
        EXPECT_EQ(GetUserNumber("JO"), c.user);
        EXPECT_EQ(asked().users, c.asked);
        EXPECT_TRUE(asked().answers.empty()) << "every answer used";
    }
}

TEST_F(FileLayerAsks, Searches) {
    answers({Answer::kNo, Answer::kYes});
    EXPECT_EQ(SearchText("HELLO"), 1);
    EXPECT_EQ(asked().matches, 2);
    answers({Answer::kQuit});
    EXPECT_EQ(SearchText("HELLO"), -1);
    EXPECT_EQ(asked().matches, 1);
    answers({Answer::kNo, Answer::kYes, Answer::kNo, Answer::kYes});
    EXPECT_EQ(SearchUsers("JO"), 3) << "JOAN JETT's second SSM";
    EXPECT_EQ(asked().users, (std::vector<std::string>{"JOHN SMITH", "JOAN JETT"}));
    EXPECT_EQ(asked().matches, 2);
}

} // namespace
