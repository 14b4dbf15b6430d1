#pragma once
// Following uploaders and keywords while the program runs. The rules, the songs listed so far
// and the songs the checks found live in the queue's database; a check runs on a thread of its
// own every few minutes and never makes the window thread wait. New songs of a followed rule
// are listed in newSongs(), announced by one desktop notification per check, and queued
// exactly once where the rule says 下载新歌.

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tb::downloads::queue {
class DownloadQueue;
class QueueStore;
struct StoredFound;
struct StoredRule;
}  // namespace tb::downloads::queue

namespace tb::catalogue::follow {

enum class RuleKind { Uploader = 1, Keyword = 2 };

struct FollowRule {
    qint64 id = 0;
    RuleKind kind = RuleKind::Uploader;
    QString value;             // the uploader's name or the keyword, as the user sees it
    bool downloadNew = false;  // 下载新歌
    QDateTime lastCheck;       // invalid until the first check
    QString lastProblem;       // why the last check stopped early; empty when it went through
};

struct FoundSong {
    QString pageAddress;  // the song's page: one entry per song, ever
    QString name;
    QString uploader;
    QString published;
    qint64 ruleId = 0;
    QString foundBy;  // which rule found it, as shown: "用户：…" or "关键词：…"
    QDateTime foundAt;
};

struct CheckOutcome;
struct PageAnswer;

class FollowService : public QObject {
    Q_OBJECT
public:
    // The queue must outlive the service: a check runs its database work on the queue's disk
    // thread, and the service's end waits for the check. The interval comes from the settings
    // at construction: follow/intervalMinutes, from 10 minutes to 7 days (anything else: 30).
    explicit FollowService(downloads::queue::DownloadQueue& queue, QObject* parent = nullptr);
    // Checks every `interval`, however short: for tests and benchmarks, which cannot wait
    // minutes for a check. No setting leads here.
    FollowService(downloads::queue::DownloadQueue& queue, std::chrono::seconds interval, QObject* parent = nullptr);
    // Stops a check that runs and joins its thread.
    ~FollowService() override;

    // A rule's first check (started at once) only takes note of what is there: songs count
    // as new from the time the rule is followed.
    void followUploader(const QString& uploader);
    void followKeyword(const QString& keyword);
    void removeRule(qint64 id);
    void setDownloadNew(qint64 id, bool on);

    const QList<FollowRule>& rules() const;
    const QList<FoundSong>& newSongs() const;
    bool followsAnything() const;

    // A check now, unless one runs; while the wait the site asked for (its Retry-After) lasts,
    // as soon as it ends. Failures in a row make only the checks that come by themselves wait
    // longer.
    void checkNow();
    // What the checks are doing, for the 关注 window: the last check's time and result, or the
    // problem, when the next check comes by itself and when 立即检查 can run.
    QString status() const;
    // False while the site's Retry-After lasts; checkNowAvailableAt() then says until when.
    // statusChanged() tells when it changes.
    bool checkNowAvailable() const;
    QDateTime checkNowAvailableAt() const;

    // The songs the user sees listed (their page addresses): the answer, on the window thread,
    // gives those never listed before; from now on all of them count as seen.
    void noteListed(const QStringList& pageAddresses, std::function<void(const QSet<QString>& firstTime)> answer);

signals:
    void rulesChanged();
    void newSongsChanged();
    void statusChanged();

private:
    struct Shared;

    void changeRules(std::function<void(downloads::queue::QueueStore&)> change, bool checkAfter);
    void refreshFromStore();
    void takeRules(const std::vector<downloads::queue::StoredRule>& stored);
    void takeFound(const std::vector<downloads::queue::StoredFound>& stored);
    void takeStatus(const QString& status);
    // A check's end: its result line, and how long the site asked to be left alone.
    void takeCheckResult(const QString& result, std::chrono::seconds siteWait);
    void showCheckResult();

    // The check thread's side.
    template <typename Result>
    Result onStore(std::function<Result(downloads::queue::QueueStore&)> job);
    void checkLoop(std::shared_ptr<Shared> shared, std::chrono::seconds interval);
    CheckOutcome runOneCheck(Shared& shared);
    PageAnswer fetchWhenFree(Shared& shared, const std::string& address);

    downloads::queue::DownloadQueue& m_queue;
    QList<FollowRule> m_rules;
    QList<FoundSong> m_newSongs;
    QString m_status;
    QString m_checkResult;   // the last check's result line
    QDateTime m_checkNowAt;  // invalid: 立即检查 can run
    QTimer m_siteWait;       // ends the site's wait on the window thread
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;  // last: it uses the members above until the destructor joins it
};

}  // namespace tb::catalogue::follow
