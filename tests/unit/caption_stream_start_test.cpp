/*
 * Checks the sequence number after which a reader's stream starts, given its last event id and its
 * query string. Each row is run against a fresh log, and a result of 0 means everything the log
 * holds is sent.
 */
#include "web/feeds/CaptionStream.h"

#include <gtest/gtest.h>

namespace {

struct StartRow {
    const char* name;
    std::string lastEventId;
    std::string query;
    std::uint64_t after;
};

// A log of ten events: where a reader starts, after which sequence number.
class CaptionStreamStart : public ::testing::TestWithParam<StartRow> { };

TEST_P(CaptionStreamStart, FromTheLastIdTheQueryOrTheBeginning)
{
    engine::CaptionLog log;
    // The texts run from 0 to 9 but the sequence numbers from 1 to 10, so the event with text "7"
    // has number 8.
    for (int i = 0; i < 10; ++i)
        log.append(engine::captionLine(QString::number(i), u'L'));
    const StartRow& row = GetParam();
    EXPECT_EQ(web::CaptionStream::startAfter(log, row.lastEventId, row.query), row.after);
}

// A tail counts back from the last number: tail=3 gives 10 - 3 = 7. An id that is no plain number
// falls through to the query, so "1765630000:0" with tail=2 gives 8, while "7x" with no query
// gives 0.
INSTANTIATE_TEST_SUITE_P(Rows, CaptionStreamStart,
    ::testing::Values(StartRow{"new_reader_gets_every_event_held", "", "", 0}, StartRow{"Last_Event_ID_7", "7", "", 7},
        StartRow{"Last_Event_ID_the_last", "10", "", 10},
        StartRow{"Last_Event_ID_beyond_the_last_is_a_restart", "11", "", 0},
        StartRow{"Last_Event_ID_wins_over_the_query", "4", "after=8&tail=1", 4},
        StartRow{"Last_Event_ID_not_a_number", "7x", "", 0}, StartRow{"Last_Event_ID_negative", "-3", "", 0},
        StartRow{"Last_Event_ID_of_another_server", "1765630000:0", "tail=2", 8},
        StartRow{"Last_Event_ID_too_long", "99999999999999999999999", "", 0}, StartRow{"after_5", "", "after=5", 5},
        StartRow{"after_beyond_the_last", "", "after=50", 0}, StartRow{"tail_3", "", "tail=3", 7},
        // after wins over tail in either order.
        StartRow{"after_then_tail", "", "after=5&tail=3", 5}, StartRow{"tail_then_after", "", "tail=3&after=5", 5},
        StartRow{"tail_0_only_live_events", "", "tail=0", 10}, StartRow{"tail_beyond_the_log", "", "tail=500", 0},
        StartRow{"tail_not_a_number", "", "tail=x", 0}, StartRow{"malformed_query", "", "tail=3&&", 0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
