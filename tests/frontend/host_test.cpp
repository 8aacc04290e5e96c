// What the program installs in the encoder: the console texts, the
// overwrite question and the exit codes of the statuses that end it.
#include "frontend/host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/message_slots.h"
#include "frontend/language.h"
#include "vantrel/encoder.h"

namespace vantrel {
namespace {

// One question and its expected outcome. The answer carries its own newline, so the row with an
// empty answer makes the program read the "next line" text that the test adds after it, which also
// counts as no.
struct PromptCase {
    int language;
    const char* answer;
    bool overwrite;
};

class OverwriteQuestion : public ::testing::TestWithParam<PromptCase> {
  protected:
    // The chosen language is state shared by the whole process, so English is put back for the
    // tests that compare English texts.
    void TearDown() override { select_language(LANG_ENG); }
};

TEST_P(OverwriteQuestion, AsksAndHonoursTheAnswer) {
    const PromptCase& c = GetParam();
    std::FILE* answers = std::tmpfile();
    ASSERT_NE(answers, nullptr);
    std::fputs(c.answer, answers);
    std::fputs("next line\n", answers);
    // A stream that was just written must be repositioned before it is read, and the question has
    // to start at the answer.
    std::rewind(answers);
    select_language(c.language);
    ::testing::internal::CaptureStderr();
    const bool yes = ask_overwrite("dir/out.mp3", answers);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The expected text is looked up while the row's language is still selected, so the prompt is
    // checked in that language.
    EXPECT_EQ(err, std::string(message(MSG_OVERWRITE)) + "[dir/out.mp3]\n");
    EXPECT_EQ(yes, c.overwrite);
    // One line is taken, however long: the next stays for whoever reads on.
    if (std::strchr(c.answer, '\n') != nullptr) {
        // Had only part of "yes, overwrite it" been read, its tail would turn up here instead of
        // the next line.
        char rest[16] = {};
        ASSERT_NE(std::fgets(rest, sizeof rest, answers), nullptr);
        EXPECT_STREQ(rest, "next line\n");
    }
    std::fclose(answers);
}

// Languages 3 and 1 take y, 4 takes j and 5 takes s, so y means no in the last two. Cases are
// named by index because answers hold characters that test names may not contain.
INSTANTIATE_TEST_SUITE_P(Languages, OverwriteQuestion,
                         ::testing::Values(PromptCase{3, "y\n", true}, PromptCase{3, "Yes\n", true},
                                           PromptCase{3, "yes, overwrite it\n", true},
                                           PromptCase{3, "n\n", false}, PromptCase{3, "", false},
                                           PromptCase{1, "y\n", true}, PromptCase{4, "j\n", true},
                                           PromptCase{4, "Ja\n", true}, PromptCase{4, "y\n", false},
                                           PromptCase{5, "s\n", true}, PromptCase{5, "S\n", true},
                                           PromptCase{5, "y\n", false}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(ConsoleAsk, AnswersOneOnlyForYes) {
    std::FILE* saved = stdin;
    std::FILE* answers = std::tmpfile();
    ASSERT_NE(answers, nullptr);
    std::fputs("y\nn\n", answers);
    std::rewind(answers);
    // The callback is given no stream, so stdin itself is swapped. Both answers sit in one file,
    // so the second call also proves that the first took just its own line.
    stdin = answers;
    ::testing::internal::CaptureStderr();
    const int first = console_ask(nullptr, "a.mp3");
    const int second = console_ask(nullptr, "a.mp3");
    ::testing::internal::GetCapturedStderr();
    // Put back before the close, or stdin would point at a closed stream.
    stdin = saved;
    std::fclose(answers);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
}

// The percent sign must come out unchanged: used as a format, "%s" would fetch an argument that
// was not passed.
TEST(ConsoleMessage, WritesTheTextAsItIs) {
    ::testing::internal::CaptureStderr();
    console_message(nullptr, VANTREL_MSG_WARNING, "Warning: 100%s\n");
    console_message(nullptr, VANTREL_MSG_DEBUG, "use:x\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Warning: 100%s\nuse:x\n");
}

// A code of 0 with no text means the status does not end the program here. ST_INTERNAL shows why
// the second argument matters: 10 with a text while running, 0 and silence during start.
TEST(FailureExit, StatusesThatEndTheProgramWithTheirCodes) {
    select_language(LANG_ENG);
    struct Case {
        int status;
        bool during_start;
        int code;
        const char* err;
    };
    const Case cases[] = {
        {ST_WRITE, false, 24, "\n\nFail to write\n"},
        {ST_WRITE, true, 24, "\n\nFail to write\n"},
        {ST_NO_MEMORY, false, 21, "\n\nInternal error\n"},
        {ST_NO_MEMORY, true, 21, "\n\nInternal error\n"},
        {ST_INTERNAL, false, 10, "\n\nInternal error\n"},
        // Start's own refusals keep their plain status line.
        {ST_INTERNAL, true, 0, ""},
        {ST_BAD_PARAM, false, 0, ""},
        {ST_OPEN_OUTPUT, true, 0, ""},
        {ST_END, false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(failure_exit(c.status, c.during_start), c.code);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err);
    }
    // The table above holds English literals; this checks that the text follows the language while
    // the two leading newlines stay.
    select_language(LANG_GER);
    ::testing::internal::CaptureStderr();
    failure_exit(ST_WRITE, false);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              std::string("\n\n") + message(MSG_STATUS_WRITE) + "\n");
    select_language(LANG_ENG);
}

}  // namespace
}  // namespace vantrel
