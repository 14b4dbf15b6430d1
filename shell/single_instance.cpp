#include "shell/single_instance.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QIODevice>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QtEndian>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace tb::shell {
namespace {

using Clock = std::chrono::steady_clock;

const QString kLockName = QStringLiteral("tunebasket.lock");
// The answer that tells a later start its arguments arrived.
const QByteArray kTaken = QByteArrayLiteral("ok");
// A frame is a 4-byte big-endian length and the arguments as a serialised QStringList;
// anything longer than this is not a start's command line.
constexpr quint32 kLongestMessage = 1024 * 1024;
constexpr int kFrameHead = 4;
// Room a Unix socket address has for its path, less its end.
constexpr int kLongestSocketPath = 100;

void warn(const QString& text) { std::fprintf(stderr, "tunebasket: %s\n", qPrintable(text)); }

QByteArray frame(const QStringList& arguments)
{
    QByteArray payload;
    QDataStream stream(&payload, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_6_0);
    stream << arguments;
    QByteArray head(kFrameHead, '\0');
    qToBigEndian(static_cast<quint32>(payload.size()), head.data());
    return head + payload;
}

int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

}  // namespace

SingleInstance::SingleInstance(const QString& dataFolder, std::chrono::milliseconds patience)
    : m_folder(dataFolder), m_serverName(serverNameFor(dataFolder)), m_patience(patience)
{
}

SingleInstance::~SingleInstance()
{
    stopListening();
    // m_lock's destructor releases the lock file.
}

QString SingleInstance::serverNameFor(const QString& dataFolder)
{
    // The same folder reached through a link is still the same folder.
    const QFileInfo info(dataFolder);
    const QString path = info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
    const QString name =
        QStringLiteral("tunebasket-%1")
            .arg(QString::fromLatin1(QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex().left(32)));
    // The runtime folder is the user's own (mode 0700): no other user can take the name.
    const QString runtime = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir()) {
        const QString inRuntime = runtime + QLatin1Char('/') + name + QStringLiteral(".socket");
        if (inRuntime.toLocal8Bit().size() < kLongestSocketPath)
            return inRuntime;
    }
    return name;
}

SingleInstance::Start SingleInstance::claim(const QStringList& arguments)
{
    if (m_folder.isEmpty() || !QDir().mkpath(m_folder)) {
        warn(QStringLiteral("数据文件夹“%1”无法建立，不检查是否已有一个 Tunebasket 在运行").arg(m_folder));
        return Start::First;
    }
    m_lock = std::make_unique<QLockFile>(m_folder + QLatin1Char('/') + kLockName);
    // A lock is stale only when its owner is gone, never because the owner has run long.
    m_lock->setStaleLockTime(0);
    const Clock::time_point deadline = Clock::now() + m_patience;
    for (;;) {
        if (m_lock->tryLock(0)) {
            listen();
            return Start::First;
        }
        if (m_lock->error() != QLockFile::LockFailedError) {
            // Not a matter of another copy: the folder cannot hold a lock. The program runs
            // anyway, as it did before there was a lock.
            warn(QStringLiteral("无法在“%1”建立锁文件，不检查是否已有一个 Tunebasket 在运行").arg(m_folder));
            m_lock.reset();
            return Start::First;
        }
        if (handOver(arguments, deadline))
            return Start::HandedOver;
        if (Clock::now() >= deadline)
            return Start::Unanswered;
        // The holder is starting and not listening yet, or has just ended: try both again.
        QThread::msleep(50);
    }
}

void SingleInstance::listen()
{
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file a crashed copy left behind would refuse the name; only the lock holder
    // may clear it, or it would cut off the copy that is running.
    QLocalServer::removeServer(m_serverName);
    if (!m_server->listen(m_serverName)) {
        warn(QStringLiteral("无法监听“%1”（%2），再次启动时不会切换到这个窗口").arg(m_serverName, m_server->errorString()));
        m_server.reset();
        return;
    }
    connect(m_server.get(), &QLocalServer::newConnection, this, &SingleInstance::accept);
}

void SingleInstance::stopListening()
{
    if (m_server)
        m_server->close();
    m_server.reset();
}

void SingleInstance::accept()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        // Owned by the server until it has answered; a sender that goes away midway is dropped.
        auto received = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, received] { read(*socket, received); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (socket->bytesAvailable() > 0)
            read(*socket, received);
    }
}

void SingleInstance::read(QLocalSocket& socket, const std::shared_ptr<QByteArray>& received)
{
    received->append(socket.readAll());
    if (received->size() < kFrameHead)
        return;
    const quint32 length = qFromBigEndian<quint32>(received->constData());
    if (length > kLongestMessage) {
        socket.abort();
        return;
    }
    if (received->size() < kFrameHead + static_cast<qsizetype>(length))
        return;
    QStringList arguments;
    QDataStream stream(received->mid(kFrameHead, length));
    stream.setVersion(QDataStream::Qt_6_0);
    stream >> arguments;
    if (stream.status() != QDataStream::Ok) {
        socket.abort();
        return;
    }
    received->clear();
    socket.write(kTaken);
    socket.flush();
    socket.disconnectFromServer();
    emit startedAgain(arguments);
}

bool SingleInstance::handOver(const QStringList& arguments, Clock::time_point deadline) const
{
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    // Connecting needs no answer from the holder's event loop; a refusal comes at once.
    if (!socket.waitForConnected(std::min(remainingMs(deadline), 500)))
        return false;
    socket.write(frame(arguments));
    while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(remainingMs(deadline))) {
    }
    // The holder answers from its event loop, which may not run yet while it starts.
    QByteArray answer;
    while (answer.size() < kTaken.size() && socket.waitForReadyRead(remainingMs(deadline)))
        answer += socket.readAll();
    answer += socket.readAll();
    return answer.startsWith(kTaken);
}

}  // namespace tb::shell
