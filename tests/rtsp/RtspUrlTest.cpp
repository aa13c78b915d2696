#include "rtsp/RtspFields_p.h"
#include "rtsp/RtspUrl_p.h"
#include "support/Table.h"

#include <gtest/gtest.h>

using namespace Nuvika;

TEST(RtspUrl, ReadsWhatUsersWrite)
{
    const struct {
        const char* text;
        const char* shown; // without credentials
        const char* host;
        int port;
        const char* login;
    } rows[] = {
        {"rtsp://cam/live", "rtsp://cam/live", "cam", 554, ":"},
        {" RTSP://cam:8554 ", "rtsp://cam:8554", "cam", 8554, ":"},
        {"rtsps://cam?x=1", "rtsps://cam?x=1", "cam", 322, ":"},
        {"rtsp://[fe80::1%2]:90/a", "rtsp://[fe80::1]:90/a", "fe80::1%2", 90, ":"},
        {"rtsp://u%40h:p%3Aw@cam:/a b/\xC3\xA4", "rtsp://cam/a%20b/%C3%A4", "cam", 554, "u@h:p:w"},
        {"rtsp://u:p@w@cam/x@y", "rtsp://cam/x@y", "cam", 554, "u:p@w"},
        {"http://cam/", "", "", 0, ""},
        {"rtsp://", "", "", 0, ""},
        {"rtsp://cam:0/", "", "", 0, ""},
        {"rtsp://cam:99999/", "", "", 0, ""},
        {"rtsp://[::1/", "", "", 0, ""},
        {"rtsp://ca\r\nm/", "", "", 0, ""},
    };
    for (const auto& row : rows) {
        const RtspUrl url = RtspUrl::parse(QString::fromUtf8(row.text));
        ASSERT_EQ(url.problem.isEmpty(), *row.shown != '\0') << row.text << url.problem.toStdString();
        if (!url.problem.isEmpty())
            continue;
        EXPECT_EQ(url.toString().toStdString(), row.shown);
        EXPECT_EQ(url.host.toStdString(), row.host);
        EXPECT_EQ(url.nPort, row.port) << row.text;
        EXPECT_EQ((url.user + QLatin1Char(':') + url.password).toStdString(), row.login);
    }
}

TEST(RtspFields, ReadWhatServersWrite)
{
    const auto pair = [](const PortPair& ports) {
        return std::to_string(ports.nFirst) + '-' + std::to_string(ports.nSecond) + ' ';
    };
    // Text; lower, multicast, interleaved, server ports, ports, ssrc.
    for (const auto& row : rowsOf(R"(
RTP/AVP/TCP;unicast;interleaved=2-3;ssrc=0000ABCD;mode="PLAY" | tcp 0 2-3 -1--1 -1--1 abcd
rtp/avp/tcp;interleaved=4 | tcp 0 4-5 -1--1 -1--1 -
RTP/AVP;unicast;client_port=1-2;server_port=8052 | udp 0 -1--1 8052-8053 -1--1 -
RTP/AVP/UDP;multicast;destination=239.1.1.1;port=5000-5001;ttl=1 | udp 1 -1--1 -1--1 5000-5001 -
RTP/AVP ; interleaved = 0 - 1 , RTP/AVP;multicast | tcp 0 0-1 -1--1 -1--1 -
RTP/AVP;server_port=70000-1;ssrc=0;ssrc=zz;interleaved=x | udp 0 -1--1 -1--1 -1--1 -
RTP/AVP;ssrc= 287454020 ; | udp 0 -1--1 -1--1 -1--1 11223344
RTP/AVP;ssrc=11223AB | udp 0 -1--1 -1--1 -1--1 11223ab
RTP/AVP;ssrc=00112233AB | udp 0 -1--1 -1--1 -1--1 112233ab
| udp 0 -1--1 -1--1 -1--1 -)",
             '|')) {
        const RtspTransportField field = RtspTransportField::parse(QString::fromLatin1(row[0]));
        const std::string read = (field.lower == RtspTransportField::eTcp ? "tcp " : "udp ")
            + std::to_string(static_cast<int>(field.bMulticast)) + ' ' + pair(field.interleaved)
            + pair(field.serverPort) + pair(field.port)
            + (field.ssrc ? QString::number(*field.ssrc, 16).toStdString() : "-");
        EXPECT_EQ(read, row[1].toStdString()) << row[0].constData();
        for (int cut = 0; cut < row[0].size(); ++cut) {
            const QString text = QString::fromLatin1(row[0].left(cut));
            const PortPair ports = RtspTransportField::parse(text).interleaved;
            EXPECT_TRUE(ports.nFirst <= 0xFFFF && ports.isSaid() == (ports.nSecond >= 0)) << cut;
            EXPECT_GT(RtspSessionField::parse(text).nTimeout, 0);
            EXPECT_LE(parseRtpInfo(QStringLiteral("url=%1,url=").arg(text)).size(), 2);
            EXPECT_LE(parseMethods(text).size(), text.count(QLatin1Char(',')) + 1);
        }
    }
    const QVector<RtpInfo> infos = parseRtpInfo(
        QStringLiteral("url=rtsp://h/a,b;seq=1;rtptime=-1, url=\"track2\";seq=65536;rtptime=7;"));
    ASSERT_EQ(infos.size(), 2);
    EXPECT_EQ(infos[0].url, QStringLiteral("rtsp://h/a,b"));
    EXPECT_EQ(infos[0].sequence, quint16(1));
    EXPECT_FALSE(infos[0].timestamp);
    EXPECT_EQ(infos[1].url, QStringLiteral("track2"));
    EXPECT_FALSE(infos[1].sequence);
    EXPECT_EQ(infos[1].timestamp, 7U);
}
