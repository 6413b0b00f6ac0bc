/*
 * Checks where the file messages end up: on standard output for a plain call, and in the sink of a
 * run when one is passed. Plain calls are captured through printed(), while runs get a Channels
 * sink that keeps progress and message text apart. Saving a whole file is checked through a quiet
 * sink as well, which must let failures through and drop the success line. The time stamp is
 * checked by its form alone.
 */
#include "morphology/file_messages.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QRegularExpression>

#include <unistd.h>

#include <cstdio>
#include <string>

namespace
{

// Text still waiting in the stdio buffer would be counted as output of the call, hence the flush
// before capturing; the second flush brings the call's own text in before the capture ends.
std::string printed(void (*call)())
{
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    call();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Keeps each channel's text apart.
struct Channels final : morph::MessageSink {
    std::string progress_text, message_text;
    // The text comes with a length, so it is appended by count and not by a terminating zero.
    void progress(const char* t, size_t n) override { progress_text.append(t, n); }
    void message(const char* t, size_t n) override { message_text.append(t, n); }
};

} // namespace

TEST(KeloMsg, PrintsTheTextAndALineEndWithoutABox)
{
    // A line end is added each time, even after text that already ends in one, and the flag makes
    // no difference to the output. The accented letter comes out as its two UTF-8 bytes, and a
    // null text gives a bare line end.
    EXPECT_EQ(printed([] { morph::file_message("open file [x] failed!", true); }), "open file [x] failed!\n");
    EXPECT_EQ(printed([] { morph::file_message("save file: ", false); }), "save file: \n");
    EXPECT_EQ(printed([] { morph::file_message("ends in a newline\n"); }), "ends in a newline\n\n");
    EXPECT_EQ(printed([] { morph::file_message(QString::fromUtf8("caf\u00e9"), true); }), "caf\xc3\xa9\n");
    EXPECT_EQ(printed([] { morph::file_message(static_cast<const char*>(nullptr), false); }), "\n");
}

TEST(KeloMsg, ApplicationObjectChangesNothing)
{
    // QCoreApplication keeps references to argc and argv, so both must outlive it.
    int argc = 1;
    char name[] = "kelo_notify_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    EXPECT_EQ(printed([] { morph::file_message("still printed", true); }), "still printed\n");
}

TEST(KeloMsg, GoesToTheRunsProgress)
{
    Channels sink;
    morph::RunContext run;
    run.sink = &sink;
    morph::file_message("Could not open the file to save the neuron.", true, run);
    EXPECT_TRUE(morph::save_name_given("out.swc", run));
    // A blank name would have asked a dialog: taken as a cancelled one.
    EXPECT_FALSE(morph::save_name_given(" \t", run));
    EXPECT_EQ(sink.progress_text, "Could not open the file to save the neuron.\nsave file: \n");
    EXPECT_EQ(sink.message_text, "");
}

// A writer's failure goes where it always did, but as an error: a quiet run
// shows it; the success line is progress, which a quiet run drops.
TEST(KeloSaveFile, AWriteFailureSurvivesAQuietRun)
{
    Channels shown;
    // The quiet sink forwards to the one it wraps, so what arrives there is what a quiet run still
    // shows.
    morph::QuietSink quiet(shown);
    morph::RunContext run;
    run.sink = &quiet;
    const morph::FileWriter writer = [](FILE* fp) { return fputs("x\n", fp) >= 0; };
    EXPECT_FALSE(
        morph::save_file_whole("/no/such/dir/out.swc", writer, "Could not open the file to save the neuron.", run));
    EXPECT_FALSE(morph::save_file_whole(" ", writer, "unused", run));
    EXPECT_EQ(shown.progress_text, "Could not open the file to save the neuron.\nsave file: \n");
    char name[] = "/tmp/kelo_save_file_testXXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    // mkstemp has created the file and filled in its name; the save opens it again by that name.
    close(fd);
    EXPECT_TRUE(morph::save_file_whole(name, writer, "unused", run));
    // Same text as before the successful save: its progress line was dropped.
    EXPECT_EQ(shown.progress_text, "Could not open the file to save the neuron.\nsave file: \n");
    unlink(name);
}

TEST(CurrentTimeStamp, TimeThenDate)
{
    const QString stamp = morph::current_time_stamp();
    // The day has no leading zero: 7 fits the form and 07 does not, while the time always has two
    // digits in each part.
    const QRegularExpression form("^\\d\\d:\\d\\d:\\d\\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                  "([1-9]|[12]\\d|3[01]) \\d{4}$");
    EXPECT_TRUE(form.match(stamp).hasMatch()) << stamp.toStdString();
    EXPECT_EQ(stamp, morph::current_time_stamp());
}
