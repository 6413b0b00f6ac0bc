/*
 * Checks the console and box side of kelo_msg and the form of the time stamp. The message tests
 * send kelo_msg through a helper that captures standard output, so they compare exact bytes,
 * including the added line end. Whether a box may open depends on which application object is
 * alive, so each test builds its own on the stack and it is gone before the next test starts.
 */
#include "morphology/kelo_notify.h"
#include "support/run_settings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QRegularExpression>

#include <cstdio>
#include <string>

namespace
{

// Takes a plain function pointer, so only lambdas without captures can be passed.
std::string printed(void (*call)())
{
    // Text still buffered from earlier output would otherwise be written into the capture.
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    call();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

} // namespace

TEST(KeloMsg, PrintsTheTextAndALineEndWithoutABox)
{
    // Without an application object no box opens (it would block the test).
    EXPECT_FALSE(kelo_gui_available());
    EXPECT_EQ(printed([] { kelo_msg("open file [x] failed!", true); }), "open file [x] failed!\n");
    EXPECT_EQ(printed([] { kelo_msg("save file: ", false); }), "save file: \n");
    EXPECT_EQ(printed([] { kelo_msg("ends in a newline\n"); }), "ends in a newline\n\n");
    // U+00E9 must leave as its two UTF-8 bytes, C3 A9.
    EXPECT_EQ(printed([] { kelo_msg(QString::fromUtf8("caf\u00e9"), true); }), "caf\xc3\xa9\n");
    EXPECT_EQ(printed([] { kelo_msg(static_cast<const char*>(nullptr), false); }), "\n");
}

TEST(KeloMsg, ACoreApplicationCannotShowABox)
{
    int argc = 1;
    char name[] = "kelo_notify_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    EXPECT_FALSE(kelo_gui_available());
    EXPECT_EQ(printed([] { kelo_msg("still printed", true); }), "still printed\n");
}

TEST(KeloMsg, AWidgetApplicationCanShowABox)
{
    // Must come before the QApplication, because Qt loads its platform plugin in that constructor.
    morph::choose_offscreen_platform();
    int argc = 1;
    char name[] = "kelo_notify_test";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    EXPECT_TRUE(kelo_gui_available());
}

TEST(CurrentTimeStamp, TimeThenDate)
{
    const QString stamp = current_time_stamp();
    const QRegularExpression form("^\\d\\d:\\d\\d:\\d\\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                  "([1-9]|[12]\\d|3[01]) \\d{4}$");
    EXPECT_TRUE(form.match(stamp).hasMatch()) << stamp.toStdString();
    EXPECT_EQ(stamp, current_time_stamp());
}
