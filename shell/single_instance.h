#pragma once
// One running program per data folder (so per user): the first start holds a lock file in
// the folder (instance_lock.h) and listens on a local socket in a folder of the user's own
// (instance_socket.h); a later start hands its command-line arguments over that socket and
// ends, and the first one brings its window forward. Two data folders (two homes) never meet,
// and another user's process is neither answered nor handed anything.

#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <vector>

#include "shell/instance_lock.h"
#include "shell/instance_socket.h"

class QLocalServer;
class QLocalSocket;

namespace tb::shell {

class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Start {
        First,       // this process runs the program (the lock is held, or cannot be had at all)
        HandedOver,  // a running program took the arguments; this process should end
        Unanswered,  // a live program holds the lock but did not answer within the patience
    };

    // How long a later start keeps trying to reach the running program before it gives up:
    // the first copy may still be building its window when the second arrives.
    static constexpr std::chrono::milliseconds kDefaultPatience{8000};

    explicit SingleInstance(const QString& dataFolder, std::chrono::milliseconds patience = kDefaultPatience);
    ~SingleInstance() override;

    // Takes the lock and starts listening, or hands arguments to the program holding it.
    // Blocks for at most about the patience; needs a QCoreApplication.
    Start claim(const QStringList& arguments);

    // Stops answering later starts (at the end of the message loop, when nobody would
    // answer them any more); the lock stays held until this object goes.
    void stopListening();

signals:
    // In the running program: another start handed over its arguments.
    void startedAgain(const QStringList& arguments);

private:
    void listen();
    void accept();
    void read(QLocalSocket& socket, const std::shared_ptr<QByteArray>& received);
    // True once the running program has confirmed it took the arguments.
    bool handOver(const QStringList& arguments, std::chrono::steady_clock::time_point deadline) const;

    QString m_folder;
    std::chrono::milliseconds m_patience;
    std::unique_ptr<InstanceLock> m_lock;
    std::vector<SocketPlace> m_places;  // the server's first; outlives the server
    std::unique_ptr<QLocalServer> m_server;
    // Said once per start: a socket of another user where ours should be.
    mutable bool m_toldAboutAnotherUser = false;
};

}  // namespace tb::shell
