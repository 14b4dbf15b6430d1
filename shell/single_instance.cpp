#include "shell/single_instance.h"

#include <QDataStream>
#include <QDir>
#include <QIODevice>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QtEndian>

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tb::shell {
namespace {

using Clock = std::chrono::steady_clock;

// The answer that tells a later start its arguments arrived.
const QByteArray kTaken = QByteArrayLiteral("ok");
// A frame is a 4-byte big-endian length and the arguments as a serialised QStringList;
// anything longer than this is not a start's command line.
constexpr quint32 kLongestMessage = 1024 * 1024;
constexpr int kFrameHead = 4;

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
    : m_folder(dataFolder), m_patience(patience)
{
}

SingleInstance::~SingleInstance()
{
    stopListening();
    // m_lock's destructor gives the lock file back.
}

SingleInstance::Start SingleInstance::claim(const QStringList& arguments)
{
    if (m_folder.isEmpty() || !QDir().mkpath(m_folder)) {
        warn(QStringLiteral("数据文件夹“%1”无法建立，不检查是否已有一个 Tunebasket 在运行").arg(m_folder));
        return Start::First;
    }
    const std::string folder = m_folder.toLocal8Bit().toStdString();
    m_lock = std::make_unique<InstanceLock>(folder);
    m_places = SocketPlace::forDataFolder(folder);
    const Clock::time_point deadline = Clock::now() + m_patience;
    for (;;) {
        switch (m_lock->claim()) {
        case InstanceLock::Claim::Held: listen(); return Start::First;
        case InstanceLock::Claim::Impossible:
            // Not a matter of another copy: the folder cannot hold a lock. The program runs
            // anyway, as it did before there was a lock.
            warn(QStringLiteral("无法在“%1”建立锁文件，不检查是否已有一个 Tunebasket 在运行").arg(m_folder));
            m_lock.reset();
            return Start::First;
        case InstanceLock::Claim::HeldByCopy: break;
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
    if (m_places.empty()) {
        warn(QStringLiteral("“%1”中没有只属于本用户的文件夹可放本地套接字，再次启动时不会切换到这个窗口").arg(m_folder));
        return;
    }
    const SocketPlace& place = m_places.front();
    // A socket file a crashed copy left behind is replaced: only the lock holder listens.
    platform::UniqueFd listener = listenAt(place);
    const int failure = errno;
    m_server = std::make_unique<QLocalServer>();
    if (!listener.valid() || !m_server->listen(listener.get())) {
        const QString reason = listener.valid() ? m_server->errorString() : QString::fromLocal8Bit(std::strerror(failure));
        warn(
            QStringLiteral("无法监听“%1”（%2），再次启动时不会切换到这个窗口").arg(QString::fromLocal8Bit(place.path()), reason));
        m_server.reset();
        return;
    }
    listener.release();  // the server closes it
    connect(m_server.get(), &QLocalServer::newConnection, this, &SingleInstance::accept);
}

void SingleInstance::stopListening()
{
    if (!m_server)
        return;
    // Removed by its path while its folder is still held open (a long path goes through it).
    ::unlink(m_places.front().address().c_str());
    m_server->close();
    m_server.reset();
}

void SingleInstance::accept()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        // Another user's process gets no answer, and its words are never read.
        if (!isThisUsersConnection(static_cast<int>(socket->socketDescriptor()))) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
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
    // Connecting needs no answer from the holder's event loop; a refusal comes at once.
    Connection connection;
    for (const SocketPlace& place : m_places) {
        connection = connectTo(place);
        if (connection.reached == Reached::AnotherUsers && !m_toldAboutAnotherUser) {
            m_toldAboutAnotherUser = true;
            warn(QStringLiteral("“%1”属于另一个用户，不会把启动参数交给它").arg(QString::fromLocal8Bit(place.path())));
        }
        if (connection.reached == Reached::Listener)
            break;
    }
    if (connection.reached != Reached::Listener)
        return false;
    QLocalSocket socket;
    if (!socket.setSocketDescriptor(connection.socket.get()))
        return false;
    connection.socket.release();  // the socket closes it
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
