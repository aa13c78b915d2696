#include "Get.h"

#include "base/Exit.h"
#include "base/Input.h"
#include "base/Options.h"
#include "base/Output.h"
#include "base/Target.h"

#include <KepNuvikaUtil/NuvikaError.h>

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QSaveFile>
#include <QtCore/QTimer>

#include <algorithm>
#include <functional>

using Marker = NuvikaTcpSocket::QueuedConnNotAllowed;

namespace
{
constexpr qint64 kLargestBody = 1 << 30; // it is sent in one piece
constexpr int kConnectMs = 30000; // unless told otherwise
constexpr int kSilenceMs = 120000; // before an answer, or in it
constexpr int kLongestPauseMs = 600000; // between attempts, as curl's
constexpr int kMostRetries = 1000;

class GetCommand : public QObject
{
public:
    GetCommand(const Target& target, bool bHead)
        : m_target(target), m_bHead(bHead), m_client(target.makeClient(false))
    {
        connect(m_client.get(), &HttpsClient::responseHeaderReceived, this,
            [this](int, const HttpResponseHeader& header) {
                if (m_output.isOpen() && m_nStatus != 0)
                    beginAnew();
                takeHead(header);
            });
        connect(m_client.get(), &HttpsClient::contentChunk, this,
            [this](int, const HttpResponseHeader& header, const char* data, int size, Marker) {
                takeHead(header);
                write(data, size);
            });
        connect(m_client.get(), &HttpsClient::streamFinished, this, [this] { finish(); });
        connect(m_client.get(), &HttpsClient::requestFinished, this,
            [this](int, const HttpResponseHeader& header, const char* data, int size, Marker) {
                takeHead(header);
                if (write(data, size) && m_bForm) // what is streamed has an end of its own
                    finish();
            });
        connect(m_client.get(), &HttpsClient::requestFailed, this,
            [this](int id) { fail(m_client->failureOf(id)); });
    }

    // Instead of standard output; it is there when the answer has come whole.
    bool setOutput(const QString& name)
    {
        m_output.setFileName(name);
        return m_output.open(QIODevice::WriteOnly);
    }
    QString outputProblem() const
    {
        return m_output.fileName() + QLatin1String(": ") + m_output.errorString();
    }
    void setRange(const QString& range) { m_range = range; }

    void setTimes(const HttpTimeLimits& limits, int nRetries)
    {
        m_client->setTimeLimits(limits);
        m_nRetries = nRetries;
    }

    void send(const QString& method, const QByteArray& body, const QString& contentType)
    {
        HttpRequestHeader header(method, m_target.path);
        header.addValue(QStringLiteral("Host"), m_target.authority());
        header.addValue(QStringLiteral("Connection"), QStringLiteral("close"));
        header.addValue(QStringLiteral("Accept"), QStringLiteral("*/*"));
        if (!m_range.isEmpty())
            header.addValue(QStringLiteral("Range"), QLatin1String("bytes=") + m_range);
        if (!contentType.isEmpty()) {
            header.addValue(QStringLiteral("Content-Type"), contentType);
            header.setContentLength(body.size());
        }
        begin([=] {
            SharedPoolBuffer content = m_pool->getBuffer();
            content.setData(body.constData(), body.size());
            // Credentials only in answer to a challenge: a password is not sent in the clear to who asks for
            // none.
            constexpr int kOwnAuthorization = 1;
            m_client->request(header, true, &content, m_target.user, m_target.password, kOwnAuthorization);
        });
    }
    // Unlike the others, a form carries credentials at once.
    void sendForm(const QString& file, const QByteArray& content, const QString& contentType)
    {
        m_bForm = true;
        const QString disposition = QStringLiteral("name=\"file\"; filename=\"%1\"")
                                        .arg(QFileInfo(file).fileName().remove(QLatin1Char('"')));
        begin([=] {
            m_client->postMultipartFormData(
                m_target.path, content, disposition, contentType, m_target.user, m_target.password);
        });
    }
    ~GetCommand() override { m_pool->release(); }

private:
    void begin(std::function<void()> ask)
    {
        m_ask = std::move(ask);
        m_ask();
    }
    // After the loss of half an answer.
    void beginAnew()
    {
        m_nStatus = 0;
        m_output.seek(0);
        m_output.resize(0);
    }
    void takeHead(const HttpResponseHeader& header)
    {
        if (m_nStatus != 0)
            return;
        m_nStatus = header.statusCode();
        const QByteArray head = header.toString().toLatin1();
        if (m_bHead)
            write(head.constData(), head.size());
    }
    // Nothing more is wanted of an answer that cannot be written.
    bool write(const char* data, int size)
    {
        if (!m_output.isOpen() && Output::write(QByteArray::fromRawData(data, size)))
            return true;
        if (m_output.isOpen() && m_output.write(data, size) == size)
            return true;
        failToWrite();
        return false;
    }
    void failToWrite()
    {
        if (m_output.isOpen())
            Output::complain(outputProblem());
        m_client->disconnect(this);
        QCoreApplication::exit(Exit::kWrite);
    }
    void finish()
    {
        Output::flush(); // before what else is to be said
        if (m_output.isOpen() && !m_output.commit()) {
            Output::complain(outputProblem());
            QCoreApplication::exit(Exit::kWrite);
            return;
        }
        int code = Exit::kOk;
        if (m_nStatus == 401) {
            Output::complain((m_target.user.isEmpty() ? QStringLiteral("%1 asks for a user and a password")
                                                      : QStringLiteral("%1 refuses this user or password"))
                                 .arg(m_target.shown()));
            code = Exit::kLoginDenied;
        } else if (m_nStatus >= 400) {
            Output::complain(QStringLiteral("%1 answered with status %2")
                                 .arg(m_target.shown(), QString::number(m_nStatus)));
            code = Exit::kHttpError;
        }
        QCoreApplication::exit(code);
    }
    static int exitCodeOf(HttpFailure::Reason reason)
    {
        switch (reason) {
        case HttpFailure::eLookup:
            return Exit::kNoHost;
        case HttpFailure::eConnect:
        case HttpFailure::eProxy:
            return Exit::kNoConnection;
        case HttpFailure::eTls:
            return Exit::kTls;
        case HttpFailure::eCertificate:
            return Exit::kCertificate;
        case HttpFailure::eTimeLimit:
            return Exit::kTimeout;
        case HttpFailure::eRefused:
            return Exit::kUsage;
        default:
            return Exit::kLost;
        }
    }
    // Of what may pass; nothing of an answer has been written.
    bool mayPass(HttpFailure::Reason reason) const
    {
        return m_nStatus == 0
            && (reason == HttpFailure::eConnect || reason == HttpFailure::eLost
                || reason == HttpFailure::eTimeLimit);
    }
    void fail(const HttpFailure& failure)
    {
        if (m_nRetries > 0 && mayPass(failure.reason)) {
            --m_nRetries;
            QTimer::singleShot(m_nPauseMs, this, m_ask);
            m_nPauseMs = std::min(2 * m_nPauseMs, kLongestPauseMs);
            return;
        }
        const QString text = failure.reason == HttpFailure::eLookup
            ? QStringLiteral("no host \"%1\" is known").arg(m_target.host)
            : failure.text;
        Output::complain(QStringLiteral("%1: %2").arg(m_target.shown(), text));
        QCoreApplication::exit(
            failure.code == NuvikaError::eHandshakeTimeout ? Exit::kTimeout : exitCodeOf(failure.reason));
    }

    Target m_target;
    bool m_bHead;
    bool m_bForm = false;
    QString m_range;
    QSaveFile m_output;
    int m_nStatus = 0;
    int m_nRetries = 0;
    int m_nPauseMs = 1000;
    std::function<void()> m_ask;
    SharedBufferPool* m_pool = new SharedBufferPool; // released, never deleted
    std::unique_ptr<HttpsClient> m_client;
};

void addOptions(QCommandLineParser& parser)
{
    parser.setApplicationDescription(
        QStringLiteral("Sends one request and writes the answer's body to standard output.\n"
                       "Credentials in the URL answer a Basic or Digest challenge."));
    parser.addPositionalArgument(
        QStringLiteral("URL"), QStringLiteral("http[s]://user:password@host:port/path"));
    parser.addOptions({
        {{QStringLiteral("i"), QStringLiteral("include")}, QStringLiteral("Write the head too.")},
        {QStringLiteral("post"), QStringLiteral("POST the content of FILE (- for standard input)."),
            QStringLiteral("FILE")},
        {QStringLiteral("put"), QStringLiteral("PUT the content of FILE."), QStringLiteral("FILE")},
        {QStringLiteral("form"), QStringLiteral("Upload FILE as a form's field \"file\"."),
            QStringLiteral("FILE")},
        {QStringLiteral("type"), QStringLiteral("Content type of that file."), QStringLiteral("TYPE"),
            QStringLiteral("application/octet-stream")},
        {{QStringLiteral("r"), QStringLiteral("range")},
            QStringLiteral("Ask for a part only: 0-499, 500- (to the end) or -500 (the last ones)."),
            QStringLiteral("A-B")},
        {{QStringLiteral("o"), QStringLiteral("output")},
            QStringLiteral("Write to FILE instead of standard output (-), once all has come."),
            QStringLiteral("FILE")},
        {QStringLiteral("connect-timeout"), QStringLiteral("Seconds until there must be a connection (30)."),
            QStringLiteral("SECONDS")},
        {{QStringLiteral("m"), QStringLiteral("max-time")}, QStringLiteral("Seconds for all of it."),
            QStringLiteral("SECONDS")},
        {QStringLiteral("retry"),
            QStringLiteral("Further attempts, 1, 2, 4 ... seconds later, where one may help."),
            QStringLiteral("COUNT")},
        {{QStringLiteral("x"), QStringLiteral("proxy")},
            QStringLiteral("Go through this HTTP proxy, by CONNECT: http://user:password@host:port. The "
                           "environment's is not looked at."),
            QStringLiteral("URL")},
    });
    addTlsOptions(parser);
}

// False with a message when an option is no number.
bool readTimes(const QCommandLineParser& parser, HttpTimeLimits* limits, int* retries)
{
    limits->nConnect = millisecondsOf(parser, "connect-timeout", kConnectMs);
    limits->nFirstByte = kSilenceMs;
    limits->nSilence = kSilenceMs;
    limits->nRequest = millisecondsOf(parser, "max-time", 0);
    *retries = numberOf(parser, "retry", 0, 0, kMostRetries);
    return limits->nConnect >= 0 && limits->nRequest >= 0 && *retries >= 0;
}

// The method and the body that the options name; a code to end with when they cannot be had.
std::optional<int> readBody(const QCommandLineParser& parser, QString* method, QByteArray* body)
{
    QString name;
    for (const char* option : {"post", "put", "form"}) {
        if (!parser.isSet(QLatin1String(option)))
            continue;
        if (!name.isNull()) {
            Output::complain(QStringLiteral("get takes one of --post, --put and --form"));
            return Exit::kUsage;
        }
        *method = QString::fromLatin1(option).toUpper();
        name = parser.value(QLatin1String(option));
    }
    if (*method == QLatin1String("GET"))
        return std::nullopt;
    QString problem;
    if (readInput(name, kLargestBody, body, &problem))
        return std::nullopt;
    Output::complain(problem);
    return Exit::kRead;
}

// --range and --output; a code to end with when they cannot be had.
std::optional<int> readTransfer(const QCommandLineParser& parser, GetCommand& command)
{
    static const QRegularExpression kRange(QStringLiteral("^([0-9]+-[0-9]*|-[0-9]+)$"));
    const QString range = parser.value(QStringLiteral("range"));
    if (parser.isSet(QStringLiteral("range")) && !kRange.match(range).hasMatch()) {
        Output::complain(QStringLiteral("\"%1\" is no range").arg(range));
        return Exit::kUsage;
    }
    command.setRange(range);
    const QString output = parser.value(QStringLiteral("output"));
    if (output.isEmpty() || output == QLatin1String("-") || command.setOutput(output))
        return std::nullopt;
    Output::complain(command.outputProblem());
    return Exit::kWrite;
}
} // namespace

int runGet(const QStringList& arguments)
{
    QCommandLineParser parser;
    addOptions(parser);
    if (const auto code = readOptions(parser, "get", arguments, {1, 1, "one URL"}))
        return *code;
    Target target;
    QString problem;
    if (!Target::parse(parser.positionalArguments().first(), Target::eHttp, &target, &problem)) {
        Output::complain(problem);
        return Exit::kUsage;
    }
    if (const auto code = checkTlsOptions(parser))
        return *code;
    applyTlsOptions(parser, &target);
    const QString proxy = parser.value(QStringLiteral("proxy"));
    if (parser.isSet(QStringLiteral("proxy")) && !target.chooseProxy(proxy, &problem)) {
        Output::complain(problem);
        return Exit::kUsage;
    }
    HttpTimeLimits limits;
    int retries = 0;
    if (!readTimes(parser, &limits, &retries))
        return Exit::kUsage;
    QString method = QStringLiteral("GET");
    QByteArray body;
    if (const auto code = readBody(parser, &method, &body))
        return *code;
    GetCommand command(target, parser.isSet(QStringLiteral("include")));
    if (const auto code = readTransfer(parser, command))
        return *code;
    command.setTimes(limits, retries);
    const QString type = parser.value(QStringLiteral("type"));
    if (parser.isSet(QStringLiteral("form")))
        command.sendForm(parser.value(QStringLiteral("form")), body, type);
    else
        command.send(method, body, method == QLatin1String("GET") ? QString() : type);
    return QCoreApplication::exec();
}
