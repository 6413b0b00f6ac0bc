/*
 * Checks the conversion of file names between raw bytes and QString in both directions, and the
 * opening of files under names that are not UTF-8. Valid UTF-8 has to decode as Qt decodes it,
 * while other byte strings have to come back from the QString unchanged. The last test carries
 * such a name through to a real file in a temporary folder.
 */
#include "support/file_name.h"

#include "tests/tools/testkit.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace
{

QByteArray bytes(const std::string& s)
{
    return QByteArray(s.data(), qsizetype(s.size()));
}

TEST(FileName, ValidUtf8DecodesAsQtDoes)
{
    for (const char* name : {"", "cell.swc", "café.swc", "左.swc", "右.swc", "\xf0\x9f\x8c\xb3 tree.swc"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(morph::name_from_bytes(name), QString::fromUtf8(name));
        EXPECT_EQ(morph::name_to_bytes(QString::fromUtf8(name)), QByteArray(name));
    }
}

TEST(FileName, EveryByteStringRoundTrips)
{
    // Bytes that are not UTF-8: stray continuation bytes, overlong forms,
    // encoded surrogates, values beyond U+10FFFF, cut sequences.
    const std::string table[] = {"\xff\xfe.swc",     "a\x80z",      "\xc0\xaf",         "\xed\xa0\x80\xed\xb0\x80",
                                 "\xf4\x90\x80\x80", "\xe5\xb7",    "\xe5\xb7\xa6\xe5", "caf\xe9.swc",
                                 "\xdc\x80",         "\xf0\x9f\x8c"};
    for (const std::string& s : table) {
        SCOPED_TRACE(testing::PrintToString(s));
        EXPECT_EQ(morph::name_to_bytes(morph::name_from_bytes(bytes(s))), bytes(s));
    }
    // Random strings, biased toward the bytes that start or continue sequences.
    std::mt19937 gen(13u);
    const unsigned char alphabet[] = {'a', '.', 0x80, 0xbf, 0xa0, 0xc2, 0xdf, 0xe0, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff};
    for (int trial = 0; trial < 20000; ++trial) {
        std::string s(gen() % 12, '\0');
        // About one character in three is drawn from the whole byte range, the rest from the
        // alphabet above.
        for (char& c : s) c = char(gen() % 3 == 0 ? gen() % 256 : alphabet[gen() % sizeof alphabet]);
        // The full-range draw can give a zero byte, which no POSIX file name can hold, so such
        // strings are skipped.
        if (s.find('\0') != std::string::npos) continue;
        ASSERT_EQ(morph::name_to_bytes(morph::name_from_bytes(bytes(s))), bytes(s)) << testing::PrintToString(s);
        // Whatever Qt accepts as UTF-8 without replacement is decoded as Qt decodes it.
        const QString qt = QString::fromUtf8(bytes(s));
        // A valid U+FFFD in the input (ef bf bd) also re-encodes unchanged, so the second
        // condition leaves those strings to the round trip check alone.
        if (qt.toUtf8() == bytes(s) && !qt.contains(QChar::ReplacementCharacter)) {
            ASSERT_EQ(morph::name_from_bytes(bytes(s)), qt) << testing::PrintToString(s);
        }
    }
}

TEST(FileName, OpensByTheBytes)
{
    testkit::TempDir dir;
    const std::string name = dir.file("\xff\xfe-\xe5\xb7\xa6.swc");
    testkit::write_file(name, "1 1 0 0 0 1 -1\n");
    QFile file;
    ASSERT_TRUE(morph::open_for_reading(file, morph::name_from_bytes(name.c_str()), QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("1 1 0 0 0 1 -1\n"));
    QFile missing, folder;
    EXPECT_FALSE(
        morph::open_for_reading(missing, morph::name_from_bytes(dir.file("none").c_str()), QIODevice::ReadOnly));
    // On POSIX a plain read-only open of a folder succeeds, so its refusal is checked apart from
    // that of a missing file.
    EXPECT_FALSE(morph::open_for_reading(folder, morph::name_from_bytes(dir.path().c_str()), QIODevice::ReadOnly));
}

} // namespace
