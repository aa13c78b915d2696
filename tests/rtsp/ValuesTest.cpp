#include <KepNuvikaUtil/RtspOptions.h>
#include <KepNuvikaUtil/RtspTrack.h>

#include "support/Values.h"

#include <gtest/gtest.h>

TEST(Values, TracksPrintWithoutPasswords)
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
}
