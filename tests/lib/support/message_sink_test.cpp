/*
 * Checks how messages travel from the sending helpers through a run's sink to the next one.
 * say_everything sends a fixed series of seven messages, and Recorder stands at the end of the
 * chain and keeps what arrives. The tests compare those records for a direct sink, for the two
 * filtering sinks and for one that holds messages back. The expected lists and texts rely on the
 * order and number of messages in say_everything, so a change there has to be carried into them.
 */
#include "support/message_log.h"
#include "support/message_sink.h"
#include "support/run_context.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace
{

// Keeps every record, with its own copy of the text.
struct Recorder final : morph::MessageSink {
    struct Seen {
        morph::Stream stream;
        morph::Severity severity;
        morph::MessageCode code;
        std::string text;
    };
    std::vector<Seen> seen;
    void receive(const morph::Message& m) override
    {
        // The text arrives as a pointer and a length, so the string is built from both and needs
        // no terminating NUL.
        seen.push_back({m.stream, m.severity, m.code, std::string(m.text, m.size)});
    }
    std::string texts() const
    {
        std::string all;
        for (const Seen& s : seen) all += s.text;
        return all;
    }
};

// One message of each kind the libraries send, in order.
void say_everything(morph::RunContext& run)
{
    morph::say(run, "progress %d\n", 1);
    morph::debug(run, "banner\n");
    morph::warn(run, "WARNING: w\n");
    morph::complain(run, "ERROR: e\n");
    morph::tell(run, morph::Stream::progress, morph::Severity::error, morph::MessageCode::write_failed,
                "could not write\n");
    morph::tell(run, morph::Stream::terminal, morph::Severity::status, morph::MessageCode::progress_bar, "[==  ]");
    morph::tell(run, morph::Stream::messages, morph::Severity::note, morph::MessageCode::verdict, "verdict: good\n");
}

} // namespace

TEST(MessageSink, EachHelperSendsItsStreamSeverityAndCode)
{
    Recorder sink;
    morph::RunContext run;
    run.sink = &sink;
    say_everything(run);
    using morph::MessageCode;
    using morph::Severity;
    using morph::Stream;
    const std::vector<std::tuple<Stream, Severity, MessageCode>> expected = {
        {Stream::progress, Severity::progress, MessageCode::general},
        {Stream::debug, Severity::debug, MessageCode::general},
        {Stream::messages, Severity::warning, MessageCode::general},
        {Stream::messages, Severity::error, MessageCode::general},
        {Stream::progress, Severity::error, MessageCode::write_failed},
        {Stream::terminal, Severity::status, MessageCode::progress_bar},
        {Stream::messages, Severity::note, MessageCode::verdict},
    };
    // Stops the test on a different count, because the loop below indexes seen by the length of
    // expected.
    ASSERT_EQ(sink.seen.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        EXPECT_EQ(sink.seen[i].stream, std::get<0>(expected[i])) << i;
        EXPECT_EQ(sink.seen[i].severity, std::get<1>(expected[i])) << i;
        EXPECT_EQ(sink.seen[i].code, std::get<2>(expected[i])) << i;
    }
    EXPECT_EQ(sink.seen[0].text, "progress 1\n");
}

// A quiet run keeps every message and every error or warning on any stream;
// the report's log keeps the messages stream only.
TEST(MessageSink, QuietSinksNeverDropAnError)
{
    // The plain progress line, the banner and the bar are left out. "could not write" gets through
    // on the progress stream because it is an error, and the verdict, only a note, because it is
    // on the messages stream.
    const std::string shown = "WARNING: w\nERROR: e\ncould not write\nverdict: good\n";
    for (int kind = 0; kind < 2; kind++) {
        Recorder next;
        morph::QuietSink quiet(next);
        morph::MessageLog log(next, false);
        morph::RunContext run;
        // The cast gives both branches one type; pointers to two unrelated sink classes would not
        // compile in a conditional expression.
        run.sink = kind == 0 ? static_cast<morph::MessageSink*>(&quiet) : &log;
        say_everything(run);
        EXPECT_EQ(next.texts(), shown) << kind;
        if (kind == 1) {
            // The log's own text lacks "could not write", although that was passed on, because it
            // came on the progress stream.
            EXPECT_EQ(log.messages(), "WARNING: w\nERROR: e\nverdict: good\n");
        }
    }
    Recorder next;
    // With true as its second argument the log passes everything on, so all seven messages arrive.
    morph::MessageLog loud(next, true);
    morph::RunContext run;
    run.sink = &loud;
    say_everything(run);
    EXPECT_EQ(next.seen.size(), 7u);
}

// Held messages keep their records until released; the rest passes at once.
TEST(MessageSink, HeldMessagesKeepTheirRecords)
{
    Recorder next;
    morph::HeldMessages held(next);
    morph::RunContext run;
    run.sink = &held;
    morph::warn(run, "WARNING: w\n");
    morph::say(run, "p\n");
    // The progress line was sent second but arrives first, so holding messages changes their order
    // relative to the rest.
    ASSERT_EQ(next.seen.size(), 1u);
    EXPECT_EQ(next.seen[0].text, "p\n");
    held.release();
    ASSERT_EQ(next.seen.size(), 2u);
    EXPECT_EQ(next.seen[1].text, "WARNING: w\n");
    EXPECT_EQ(next.seen[1].severity, morph::Severity::warning);
    morph::complain(run, "ERROR: gone\n");
    held.drop();
    held.release();
    // Still two: the dropped error is gone for good, and the warning released earlier is not sent
    // again.
    EXPECT_EQ(next.seen.size(), 2u);
}
