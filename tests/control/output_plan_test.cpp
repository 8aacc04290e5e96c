// The core's start on input facts and an OutputPlan, with no file layer: the
// core opens its output only through the plan, after every refusal, and
// keeps or drops it only through the plan at the end.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/fp_state.h"
#include "bitstream/output_file.h"
#include "control/driver.h"
#include "control/encoder.h"
#include "control/finish.h"
#include "control/start.h"
#include "support/decoder.h"
#include "vantrel/encoder.h"

namespace vantrel {
namespace {

// What the plan's functions were asked to do, in order, and the source's
// end-of-input calls (a refused start closes the input, one whose output
// could not be opened only releases it).
struct PlanLog {
    std::vector<std::string> calls;
    int open_status = ST_OK;
    std::string path;
    int source_bytes_left = 0;
    int source_ends = 0;
};
PlanLog* plan_log = nullptr;

int open_plan(Encoder& e, void* user) {
    PlanLog& log = *static_cast<PlanLog*>(user);
    log.calls.push_back("open");
    if (log.open_status != ST_OK) return log.open_status;
    return output_open(e.output, output_target(log.path.c_str())) ? ST_OK : ST_OPEN_OUTPUT;
}

bool commit_plan(Encoder& e) {
    plan_log->calls.push_back("commit");
    return output_commit(e.output, false);
}

void discard_plan(Encoder& e) {
    plan_log->calls.push_back("discard");
    output_discard(e.output);
}

int silence_source(void* buffer, int bytes) {
    if (buffer == nullptr) {
        ++plan_log->source_ends;
        return 0;
    }
    // 0: the bytes are there; anything else ends the input.
    if (bytes > plan_log->source_bytes_left) return 1;
    std::memset(buffer, 0, size_t(bytes));
    plan_log->source_bytes_left -= bytes;
    return 0;
}

bool exists(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f != nullptr) std::fclose(f);
    return f != nullptr;
}

class OutputPlanStart : public testing::Test {
  protected:
    void SetUp() override {
        log_.path = testing::TempDir() + "output_plan_" +
                    testing::UnitTest::GetInstance()->current_test_info()->name() + ".mp3";
        std::remove(log_.path.c_str());
        log_.source_bytes_left = 44100 * 4 / 5;  // 0.2 s of stereo
        plan_log = &log_;
        h_ = vantrel_create();
        ASSERT_NE(h_, nullptr);
        desc_.callback = silence_source;
        desc_.total_bytes = log_.source_bytes_left;
        desc_.bits = 16;
        desc_.rate = 44100;
        desc_.channels = 2;
        ASSERT_EQ(vantrel_set(h_, CFG_INPUT, 2, &desc_), ST_OK);
        ASSERT_EQ(vantrel_set(h_, CFG_OUTPUT, 0, log_.path.c_str()), ST_OK);
    }
    void TearDown() override {
        vantrel_destroy(h_);
        std::remove(log_.path.c_str());
        plan_log = nullptr;
    }

    // The core's own start, as the file layer calls it.
    int start() {
        Encoder& e = *h_;
        FpModeScope modes(e.mxcsr);
        clear_stream_records(e);
        if (!use_caller_input(e)) return -1;
        InputFacts facts;
        if (const int st = caller_input_facts(e, facts); st != ST_OK) return st;
        OutputPlan plan;
        plan.seekable = true;
        plan.open = open_plan;
        plan.open_user = &log_;
        plan.commit = commit_plan;
        plan.discard = discard_plan;
        return start_encoder(e, facts, plan);
    }

    PlanLog log_;
    PcmSourceDesc desc_ = {};
    VantrelEncoder* h_ = nullptr;
};

TEST_F(OutputPlanStart, ARefusedStartNeverAsksForTheOutput) {
    ASSERT_EQ(vantrel_set(h_, CFG_BITRATE, 144, nullptr), ST_OK);  // no MPEG-1 bitrate
    testing::internal::CaptureStderr();
    EXPECT_EQ(start(), ST_BAD_BITRATE);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(log_.calls.empty());
    EXPECT_EQ(log_.source_ends, 1);  // the input was closed
    EXPECT_FALSE(h_->started);
    EXPECT_FALSE(exists(log_.path));
}

TEST_F(OutputPlanStart, AnOutputThatCannotBeOpenedFailsTheStartWithItsStatus) {
    log_.open_status = ST_SAME_FILE;
    EXPECT_EQ(start(), ST_SAME_FILE);
    EXPECT_EQ(log_.calls, std::vector<std::string>{"open"});
    EXPECT_EQ(log_.source_ends, 0);  // released, never told of an end
    EXPECT_FALSE(h_->started);
}

TEST_F(OutputPlanStart, ACompleteStreamIsKeptThroughThePlan) {
    ASSERT_EQ(start(), ST_OK);
    EXPECT_EQ(log_.calls, std::vector<std::string>{"open"});
    int frames = 0;
    {
        FpModeScope modes(h_->mxcsr);
        EXPECT_EQ(encode_all_steps(*h_, &frames), ST_END);
    }
    EXPECT_EQ(log_.calls, (std::vector<std::string>{"open", "commit"}));
    EXPECT_GT(frames, 8);
    const test::DecodeResult r = test::decode_mp3_file(log_.path);
    EXPECT_TRUE(r.ok) << r.diagnostics;
    EXPECT_EQ(r.rate, 44100);
    EXPECT_EQ(r.channels, 2);
    EXPECT_GE(r.samples_per_channel(), size_t(44100 / 5));
}

TEST_F(OutputPlanStart, AnAbandonedStreamIsDroppedThroughThePlan) {
    ASSERT_EQ(start(), ST_OK);
    EXPECT_EQ(vantrel_end(h_), ST_INTERRUPTED);
    EXPECT_EQ(log_.calls, (std::vector<std::string>{"open", "discard"}));
    EXPECT_FALSE(exists(log_.path));
}

}  // namespace
}  // namespace vantrel
