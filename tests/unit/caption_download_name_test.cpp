/*
 * Checks the download header value built from an event name, the time of the first caption line
 * and a file extension, comparing the whole string for each row.
 */
#include "web/feeds/CaptionRoutes.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace {

struct NameRow {
    const char* name;
    std::string event;
    // False passes 0 as the time, and the expected name then has no date part.
    bool withTime;
    std::string extension;
    std::string disposition;
};

// A transcript downloads under the event's name and the local date and time of its first line.
class TranscriptDownloadName : public ::testing::TestWithParam<NameRow> { };

TEST_P(TranscriptDownloadName, NamesTheEventAndTheFirstLinesTime)
{
    const NameRow& row = GetParam();
    // Made from local time, so 19:05 comes back as 19-05 in whatever zone the test runs; the 42
    // seconds do not appear in the name.
    const qint64 firstLine
        = row.withTime ? QDateTime(QDate(2026, 12, 14), QTime(19, 5, 42), Qt::LocalTime).toMSecsSinceEpoch() : 0;
    EXPECT_EQ(web::CaptionRoutes::transcriptDisposition(row.event, firstLine, row.extension), row.disposition);
}

// In the plain name é and Ø each become an underscore, giving Caf_-_st, while filename* keeps them
// as percent-encoded UTF-8.
INSTANTIATE_TEST_SUITE_P(Rows, TranscriptDownloadName,
    ::testing::Values(NameRow{"no_event", "", true, "txt", "attachment; filename=\"captions_2026-12-14_19-05.txt\""},
        NameRow{"no_line_yet", "", false, "vtt", "attachment; filename=\"captions.vtt\""},
        NameRow{"event_blanks_become_hyphens_punctuation_goes", "  Keynote:  Day 1 ", true, "srt",
            "attachment; filename=\"Keynote-Day-1_2026-12-14_19-05.srt\""},
        NameRow{"no_path_no_quote_no_hidden_file", "../\"a\"/b\\c", true, "txt",
            "attachment; filename=\"abc_2026-12-14_19-05.txt\""},
        NameRow{"nothing_left_is_captions", "\"/:*?", true, "txt",
            "attachment; filename=\"captions_2026-12-14_19-05.txt\""},
        NameRow{"beyond_ascii_also_as_utf8", "Café Øst", true, "vtt",
            "attachment; filename=\"Caf_-_st_2026-12-14_19-05.vtt\"; "
            "filename*=UTF-8''Caf%C3%A9-%C3%98st_2026-12-14_19-05.vtt"}),
    [](const ::testing::TestParamInfo<NameRow>& info) { return std::string(info.param.name); });

} // namespace
