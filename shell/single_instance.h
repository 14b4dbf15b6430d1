#pragma once
// One running program per data folder (so per user): the first start holds a lock file in
// the folder and listens on a local socket named after it; a later start hands its
// command-line arguments over that socket and ends, and the first one brings its window
// forward. Two data folders (two homes) never meet.

#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>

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

    // The local server's name for a data folder: a path in the user's runtime folder when
    // there is one, otherwise a name in the temporary folder; derived from the folder's path.
    static QString serverNameFor(const QString& dataFolder);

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
    QString m_serverName;
    std::chrono::milliseconds m_patience;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<QLocalServer> m_server;
};

}  // namespace tb::shell
