#include <KepNuvikaUtil/RtspOptions.h>
#include <KepNuvikaUtil/RtspTrack.h>

#include "support/Values.h"

#include <gtest/gtest.h>

TEST(Values, TracksAndUnitsPrint)
{
    static_assert(moveFreely<RtspOptions, RtspTrack, RtspUnit, RtspTrackStatistics>(), "they move");
    RtspTrack track;
    track.media = QStringLiteral("video");
    track.encoding = QStringLiteral("H264");
    track.payloadType = 96;
    track.clockRate = 90000;
    track.url = QStringLiteral("rtsp://u:hidden@cam/1?hidden");
    track.problem = QStringLiteral("none");
    EXPECT_EQ(shown(track),
        "RtspTrack(0, \"video\", \"H264\", type 96, clock 90000, url \"rtsp://...@cam/1?...\", "
        "RtpMediaParameters(\"\", configuration bytes 0), problem \"none\")");
    EXPECT_EQ(shown(RtspUnit()),
        "RtspUnit(RtpAccessUnit(bytes 0, timestamp 0, lost 0), RtpTime(timestamp 0, presentation 0.000000 s, "
        "wall "
        "1970-01-01T00:00:00.000Z))");
    EXPECT_EQ(shown(RtspTrackStatistics{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xC, 13, 1.5}),
        "RtspTrackStatistics(track 1, packets 2, bytes 3, lost 4, late 5, duplicates 6, strangers 7, unknown "
        "types 8, "
        "units 9, units lost 10, jitter 11, ssrc 0xc, bits/s 13, units/s 1.5)");
}
