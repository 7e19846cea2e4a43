// Caption streams built from fuzzed choices (text, CR, CR LF, BEL, FF, TAB, LF, BS,
// VT escapes), cut at fuzzed points: the rows shown must equal those shown when the
// station writes one line per chunk; with the live line on, the screen at the end
// and the text events.
#include "FuzzSupport.h"
#include "tests/support/CaptionStreams.h"

#include <fuzzer/FuzzedDataProvider.h>

using namespace caption_streams;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz_support::startOffscreenApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const Choose next = [&input](int n) { return input.ConsumeIntegralInRange<int>(0, n - 1); };
    const bool live = next(2) == 1;
    std::vector<QByteArray> linePerChunk;
    const int count = 1 + next(8);
    for (int i = 0; i < count; ++i)
        linePerChunk.push_back(makeLine(next));
    QByteArray stream;
    for (const QByteArray& line : linePerChunk)
        stream += line;
    std::vector<qsizetype> points;
    while (input.remaining_bytes() > 0)
        points.push_back(input.ConsumeIntegralInRange<qsizetype>(0, stream.size()));

    const Shown expected = SmallDisplay(live).show(linePerChunk);
    fuzz_support::check(SmallDisplay(live).show(cutAt(stream, points)) == expected);
    return 0;
}
