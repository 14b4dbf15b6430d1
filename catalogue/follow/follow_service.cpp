/*
 * Bridges three threads: the window thread, a check thread of its own and the queue's disk thread.
 * Store reads and writes run as jobs on the disk thread. Their results come back to the window
 * thread through Shared::deliver, where takeRules, takeFound and takeStatus replace the shown
 * copies and emit the signals. checkLoop sleeps on Shared's condition variable until the due time
 * or an asked check, then runOneCheck reads the rules, runs runCheck with requests from
 * fetchWhenFree, writes one CheckRecord and announces the fresh songs. The destructor sets the
 * stop flags and cancels the running request under Shared's mutex, then joins the thread.
 */
#include "catalogue/follow/follow_service.h"

#include <QDateTime>
#include <QMetaObject>
#include <QSettings>
#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "catalogue/follow/check_schedule.h"
#include "catalogue/follow/follow_check.h"
#include "catalogue/follow/page_fetch.h"
#include "catalogue/follow/saturating_time.h"
#include "catalogue/page_action_state.h"
#include "catalogue/site_addresses.h"
#include "downloads/queue/desktop_notification.h"
#include "downloads/queue/download_queue.h"
#include "downloads/queue/queue_store.h"
#include "platform/qt/local_text.h"
#include "platform/qt/user_settings.h"
#include "text/regex/regex_matcher.h"
#include "web/http_exchange.h"

namespace tb::catalogue::follow {
namespace {

using downloads::queue::CheckRecord;
using downloads::queue::QueueStore;
using downloads::queue::StoredFound;
using downloads::queue::StoredRule;
using platform::qt::fromLocal;
using platform::qt::toLocal;
using Clock = std::chrono::steady_clock;

// A page's rows get the budget the user's list gives them.
constexpr std::chrono::milliseconds kMatchBudget{3000};
// How often a request that waits for the user's own page action looks again.
constexpr std::chrono::milliseconds kUserActionPoll{50};
// The first check after the start, unless the interval is shorter.
constexpr Seconds kFirstCheckDelay{10};
// At most this many found songs are read from the store for newSongs(), both at the start and
// after each check.
constexpr int kNewSongsShown = 1000;
// Shown while a request in fetchWhenFree waits for the user's page action; the check's result line
// replaces it later.
const QString kWaitingForUser = QStringLiteral("检查等待当前的页面操作结束");

// follow/intervalMinutes as the settings file holds it: a whole number of minutes from 10 to
// 7 days, or the default. No other setting changes how often the checks come.
Seconds intervalFromSettings()
{
    // read stays false when the text is not a whole number ("12abc", "", "1.5"), which hands
    // checkInterval no value so it picks the default; the range is left to checkInterval.
    bool read = false;
    const long long minutes =
        platform::qt::userSettings().value(QStringLiteral("follow/intervalMinutes")).toString().trimmed().toLongLong(&read);
    return checkInterval(read ? std::optional(minutes) : std::nullopt);
}

// The text stored as each found song's foundBy; any kind other than Keyword reads as an uploader.
QString ruleShown(int kind, const QString& value)
{
    return (kind == static_cast<int>(RuleKind::Keyword) ? QStringLiteral("关键词：") : QStringLiteral("用户：")) + value;
}

FollowRule ruleFrom(const StoredRule& stored)
{
    FollowRule rule;
    rule.id = stored.id;
    rule.kind = static_cast<RuleKind>(stored.kind);
    rule.value = stored.value;
    rule.downloadNew = stored.downloadNew;
    // 0 means never checked: lastCheck stays an invalid QDateTime, which the window shows as not
    // checked yet.
    if (stored.lastCheckMs > 0)
        rule.lastCheck = QDateTime::fromMSecsSinceEpoch(stored.lastCheckMs);
    rule.lastProblem = stored.lastProblem;
    return rule;
}

// The brace order must match FoundSong's field order: pageAddress, name, uploader, published,
// ruleId, foundBy, foundAt.
FoundSong foundFrom(const StoredFound& stored)
{
    return {stored.pageAddress,
            stored.name,
            stored.uploader,
            stored.published,
            stored.ruleId,
            stored.foundBy,
            QDateTime::fromMSecsSinceEpoch(stored.foundAtMs)};
}

}  // namespace

// What the window thread and the check thread share. Jobs of the queue's disk thread reach
// the service through it, never through a pointer that may be gone.
struct FollowService::Shared {
    // Guards owner, stop, checkAsked and request; wake pairs with it for checkLoop's sleep and
    // fetchWhenFree's poll.
    std::mutex mutex;
    std::condition_variable wake;
    // Set to null by the destructor under the mutex; after that, deliver posts nothing.
    FollowService* owner = nullptr;
    // stop is read under the mutex by the waits; stopping carries the same signal as an atomic for
    // runCheck, which asks it between steps without the lock.
    bool stop = false;
    // Set by checkNow and cleared by checkLoop when a check starts, whether that check was asked
    // for or due.
    bool checkAsked = false;
    std::atomic<bool> stopping{false};
    std::shared_ptr<web::RequestFile> request;  // the request running, for a stop to cancel

    // Runs fn on the window thread with the service, unless the service is gone by then.
    void deliver(std::function<void(FollowService&)> fn)
    {
        std::lock_guard lock(mutex);
        if (!owner)
            return;
        FollowService* service = owner;
        // The pointer is read under the lock, and the destructor clears owner under the same lock,
        // so a post is only made while the service exists.
        QMetaObject::invokeMethod(
            service, [service, fn = std::move(fn)] { fn(*service); }, Qt::QueuedConnection);
    }
};

// The interval is read once here; a later change to the setting counts only for a new service.
FollowService::FollowService(downloads::queue::DownloadQueue& queue, QObject* parent)
    : FollowService(queue, intervalFromSettings(), parent)
{
}

FollowService::FollowService(downloads::queue::DownloadQueue& queue, Seconds interval, QObject* parent)
    : QObject(parent), m_queue(queue), m_shared(std::make_shared<Shared>())
{
    m_shared->owner = this;
    m_status = QStringLiteral("尚未检查");
    // Each takeCheckResult restarts it for one site wait; its timeout clears m_checkNowAt, so
    // checkNowAvailable() turns true and the status loses the wait suffix.
    m_siteWait.setSingleShot(true);
    connect(&m_siteWait, &QTimer::timeout, this, [this] {
        m_checkNowAt = {};
        showCheckResult();
    });
    // Done before the check thread exists, so no request can run before it.
    web::prepareExchanges();
    // Asynchronous: rules and found songs appear when the disk job's delivery arrives, after the
    // constructor has returned.
    refreshFromStore();
    // Songs a run found that it could not queue before it ended (killed in between) go now.
    m_queue.queueFoundSongs();
    // Started last, once every member it touches is set up; the lambda holds its own reference to
    // Shared for checkLoop.
    m_thread = std::thread([this, shared = m_shared, interval] { checkLoop(shared, interval); });
}

FollowService::~FollowService()
{
    {
        // owner goes null first, so nothing the check thread delivers from here on reaches the
        // object being destroyed.
        std::lock_guard lock(m_shared->mutex);
        m_shared->owner = nullptr;
        m_shared->stop = true;
        m_shared->stopping = true;
        // This runs under the mutex that fetchWhenFree's started callback also takes. A request
        // registered before this point is cancelled here; one registered after sees stop and
        // cancels itself.
        if (m_shared->request)
            m_shared->request->cancel();
    }
    // Wakes checkLoop's sleep and fetchWhenFree's poll, both of which then see stop.
    m_shared->wake.notify_all();
    // May wait for a running check; a check blocked in onStore needs the queue's disk thread to
    // finish that job.
    m_thread.join();
}

void FollowService::changeRules(std::function<void(QueueStore&)> change, bool checkAfter)
{
    // The change and the reread run in one disk-thread job, so the rules delivered include this
    // change.
    m_queue.runOnStore([shared = m_shared, change = std::move(change), checkAfter](QueueStore& store) {
        change(store);
        std::vector<StoredRule> rules = store.followRules();
        shared->deliver([rules = std::move(rules), checkAfter](FollowService& service) {
            service.takeRules(rules);
            // Runs after takeRules, so a follow's first check starts once the window lists the
            // rule; the check itself rereads the rules from the store.
            if (checkAfter)
                service.checkNow();
        });
    });
}

void FollowService::followUploader(const QString& uploader)
{
    changeRules([uploader](QueueStore& store) { store.addFollowRule(static_cast<int>(RuleKind::Uploader), uploader); }, true);
}

void FollowService::followKeyword(const QString& keyword)
{
    changeRules([keyword](QueueStore& store) { store.addFollowRule(static_cast<int>(RuleKind::Keyword), keyword); }, true);
}

void FollowService::removeRule(qint64 id)
{
    changeRules([id](QueueStore& store) { store.removeFollowRule(id); }, false);
}

void FollowService::setDownloadNew(qint64 id, bool on)
{
    changeRules([id, on](QueueStore& store) { store.setFollowDownloadNew(id, on); }, false);
}

const QList<FollowRule>& FollowService::rules() const { return m_rules; }

const QList<FoundSong>& FollowService::newSongs() const { return m_newSongs; }

bool FollowService::followsAnything() const { return !m_rules.isEmpty(); }

QString FollowService::status() const { return m_status; }

bool FollowService::checkNowAvailable() const { return !m_checkNowAt.isValid(); }

QDateTime FollowService::checkNowAvailableAt() const { return m_checkNowAt; }

void FollowService::checkNow()
{
    {
        std::lock_guard lock(m_shared->mutex);
        // An ask made while a check runs stays set, so checkLoop starts another check right after
        // it, once any site wait is over.
        m_shared->checkAsked = true;
    }
    m_shared->wake.notify_all();
}

void FollowService::noteListed(const QStringList& pageAddresses, std::function<void(const QSet<QString>& firstTime)> answer)
{
    m_queue.runOnStore([shared = m_shared, pageAddresses, answer = std::move(answer)](QueueStore& store) {
        const QStringList firstTime = store.noteListed(pageAddresses);
        // The answer runs on the window thread through deliver, and not at all if the service is
        // gone by then.
        shared->deliver([firstTime, answer](FollowService&) { answer(QSet<QString>(firstTime.begin(), firstTime.end())); });
    });
}

void FollowService::refreshFromStore()
{
    m_queue.runOnStore([shared = m_shared](QueueStore& store) {
        std::vector<StoredRule> rules = store.followRules();
        std::vector<StoredFound> found = store.foundSongs(kNewSongsShown);
        shared->deliver([rules = std::move(rules), found = std::move(found)](FollowService& service) {
            service.takeRules(rules);
            service.takeFound(found);
        });
    });
}

void FollowService::takeRules(const std::vector<StoredRule>& stored)
{
    QList<FollowRule> rules;
    for (const StoredRule& rule : stored)
        rules.push_back(ruleFrom(rule));
    // Replaces the whole list rather than merging, so a removed rule disappears with the next
    // delivery.
    m_rules = std::move(rules);
    emit rulesChanged();
}

void FollowService::takeFound(const std::vector<StoredFound>& stored)
{
    QList<FoundSong> songs;
    for (const StoredFound& song : stored)
        songs.push_back(foundFrom(song));
    m_newSongs = std::move(songs);
    emit newSongsChanged();
}

void FollowService::takeStatus(const QString& status)
{
    m_status = status;
    emit statusChanged();
}

void FollowService::takeCheckResult(const QString& result, Seconds siteWait)
{
    m_checkResult = result;
    // Any earlier wait is dropped first; a result with no site wait makes 立即检查 available again at
    // once.
    m_siteWait.stop();
    m_checkNowAt = {};
    if (siteWait > Seconds(0)) {
        // Started after the check thread set its own time for an asked check, so the button
        // never comes back before the check thread would run what it asks for.
        m_checkNowAt = QDateTime::currentDateTime().addSecs(siteWait.count());
        m_siteWait.start(std::chrono::duration_cast<std::chrono::milliseconds>(siteWait));
    }
    showCheckResult();
}

void FollowService::showCheckResult()
{
    // Rebuilt from m_checkResult each time, so the wait suffix disappears once the timer clears
    // m_checkNowAt.
    QString status = m_checkResult;
    if (m_checkNowAt.isValid())
        status +=
            QStringLiteral("。服务器要求稍候，立即检查将在 %1 后可用").arg(m_checkNowAt.toString(QStringLiteral("HH:mm:ss")));
    takeStatus(status);
}

// ---- the check thread ---------------------------------------------------------------------

// Runs a job on the queue's disk thread and waits for its result (the check thread may wait;
// the window thread never does).
template <typename Result>
Result FollowService::onStore(std::function<Result(QueueStore&)> job)
{
    // Shared ownership, because the job is copied into a std::function that runs on another
    // thread; the promise lives until it is set.
    auto promise = std::make_shared<std::promise<Result>>();
    std::future<Result> result = promise->get_future();
    m_queue.runOnStore([promise, job = std::move(job)](QueueStore& store) { promise->set_value(job(store)); });
    // Blocks the check thread until the disk thread has run the job.
    return result.get();
}

void FollowService::checkLoop(std::shared_ptr<Shared> shared, Seconds interval)
{
    std::mt19937 random{std::random_device{}()};
    // CheckSchedule draws its jitter as values in [0, 1) from this generator, seeded once for the
    // thread.
    CheckSchedule schedule(interval, [&random] { return std::uniform_real_distribution<double>(0.0, 1.0)(random); });
    // The next check that comes by itself: after the jittered interval, or the back-off.
    Clock::time_point due = saturatingLater(Clock::now(), std::min(schedule.interval(), kFirstCheckDelay));
    // An asked check waits for the site's own Retry-After alone, never for the back-off.
    Clock::time_point siteWaitEnds = Clock::now();
    for (;;) {
        {
            std::unique_lock lock(shared->mutex);
            for (;;) {
                // Checked before every wait and after every wake, so a stop set while the thread
                // sleeps ends it without a check.
                if (shared->stop)
                    return;
                const Clock::time_point now = Clock::now();
                // A due check runs whatever checkAsked says; an asked check also needs the site
                // wait to be over.
                if (now >= due || (shared->checkAsked && now >= siteWaitEnds))
                    break;
                // When a check is asked for, the thread sleeps only to the earlier of the two
                // times, so an ask made during a site wait runs at that wait's end; checkNow's
                // notify cuts the sleep short.
                shared->wake.wait_until(lock, shared->checkAsked ? std::min(due, siteWaitEnds) : due);
            }
            // Cleared for due and asked checks alike, so a pending ask is served by a check the
            // schedule starts.
            shared->checkAsked = false;
        }
        const CheckOutcome outcome = runOneCheck(*shared);
        // A stopped check writes nothing and the thread ends, which the destructor's join waits
        // for.
        if (outcome.stopped)
            return;
        // Only a failed outcome hands Retry-After to the back-off; a problem not marked failed is
        // scheduled like a success.
        const Seconds wait = outcome.failed ? schedule.afterFailure(outcome.retryAfter) : schedule.afterSuccess();
        const Seconds siteWait =
            outcome.failed && outcome.retryAfter ? std::clamp(*outcome.retryAfter, Seconds(0), kLongestBackOff) : Seconds(0);
        // Saturating, so a huge wait gives the clock's last time point rather than one in the
        // past.
        due = saturatingLater(Clock::now(), wait);
        siteWaitEnds = saturatingLater(Clock::now(), siteWait);
        const QDateTime now = QDateTime::currentDateTime();
        const QString result =
            outcome.problem.empty()
                ? QStringLiteral("上次检查：%1").arg(now.toString(QStringLiteral("HH:mm:ss")))
                : QStringLiteral("检查中止：%1；下次自动检查：%2")
                      .arg(QString::fromStdString(outcome.problem),
                           now.addSecs(std::min(wait, Seconds(kLongestInterval)).count()).toString(QStringLiteral("HH:mm:ss")));
        shared->deliver([result, siteWait](FollowService& service) { service.takeCheckResult(result, siteWait); });
    }
}

CheckOutcome FollowService::runOneCheck(Shared& shared)
{
    // The rules are reread for each check, so changes made since the last check count.
    const std::vector<StoredRule> stored =
        onStore<std::vector<StoredRule>>([](QueueStore& store) { return store.followRules(); });
    std::vector<CheckRule> rules;
    std::map<qint64, StoredRule> byId;
    for (const StoredRule& rule : stored) {
        // firstCheck is true for a rule with no recorded check, which makes runCheck only take
        // note of that rule's songs.
        rules.push_back({rule.id, static_cast<Kind>(rule.kind), toLocal(rule.value), rule.downloadNew, rule.lastCheckMs == 0});
        byId[rule.id] = rule;
    }
    // With no rules, nothing is fetched or written, and checkLoop treats the empty outcome as a
    // success.
    if (rules.empty())
        return {};

    CheckSite site;
    site.cataloguePage = [](int page) { return cataloguePageAddress(page); };
    site.searchPage = [](const std::string& keyword) { return searchAddress(keyword); };
    site.songPage = [](const std::string& key) { return songPageAddress(key); };
    // shared is checkLoop's Shared and outlives this check, so capturing it by reference holds
    // while runCheck runs.
    site.fetch = [this, &shared](const std::string& address) { return fetchWhenFree(shared, address); };
    // Each call converts the addresses to QString, blocks on a disk-thread job, and converts the
    // answer back to local text.
    site.seenAmong = [this](const std::vector<std::string>& addresses) {
        QStringList asked;
        for (const std::string& address : addresses)
            asked << fromLocal(address);
        const std::set<QString> seen = onStore<std::set<QString>>([asked](QueueStore& store) { return store.seenAmong(asked); });
        std::set<std::string> result;
        for (const QString& address : seen)
            result.insert(toLocal(address));
        return result;
    };
    text::RegexMatcher matcher;
    // shared.stopping lets the destructor end the check between steps.
    CheckOutcome outcome = runCheck(rules, site, matcher, kMatchBudget, shared.stopping);
    // A stopped check records nothing, not even the addresses read so far.
    if (outcome.stopped)
        return outcome;

    CheckRecord record;
    // One time serves for the record and for every find in it.
    record.checkedAtMs = QDateTime::currentMSecsSinceEpoch();
    for (const std::string& address : outcome.readAddresses)
        record.readAddresses << fromLocal(address);
    for (const CheckFind& found : outcome.found) {
        // Kind, value and downloadNew come from the rule as read at the start of this check, not
        // as it stands now.
        const StoredRule& rule = byId[found.ruleId];
        StoredFound song;
        song.pageAddress = fromLocal(found.pageAddress);
        song.ruleId = found.ruleId;
        song.foundBy = ruleShown(rule.kind, rule.value);
        song.name = fromLocal(found.song.name);
        song.uploader = fromLocal(found.song.uploader);
        song.published = fromLocal(found.song.published);
        song.foundAtMs = record.checkedAtMs;
        song.download = rule.downloadNew;
        record.found.push_back(std::move(song));
    }
    // Every rule read at the start is listed, even when runCheck stopped early; record.problem
    // goes with them.
    for (const StoredRule& rule : stored)
        record.checkedRules.push_back(rule.id);
    record.problem = QString::fromStdString(outcome.problem);

    struct Written {
        std::vector<StoredFound> fresh;
        std::vector<StoredRule> rules;
        std::vector<StoredFound> found;
    };
    // The write and both rereads run in one job, so the lists shown match what this record left in
    // the store.
    const Written written = onStore<Written>([record](QueueStore& store) {
        bool ok = false;
        Written result;
        // fresh is what recordCheck returns; only these songs are announced and looked at for
        // queueing.
        result.fresh = store.recordCheck(record, ok);
        result.rules = store.followRules();
        result.found = store.foundSongs(kNewSongsShown);
        return result;
    });
    // Queueing is asked for only when some fresh song has download set; queueFoundSongs then runs
    // on the window thread.
    const bool toQueue = std::any_of(written.fresh.begin(), written.fresh.end(), [](const StoredFound& s) { return s.download; });
    shared.deliver([rules = written.rules, found = written.found, toQueue](FollowService& service) {
        service.takeRules(rules);
        service.takeFound(found);
        if (toQueue)
            service.m_queue.queueFoundSongs();
    });
    if (!written.fresh.empty()) {
        QStringList names;
        for (const StoredFound& song : written.fresh)
            names << song.name;
        constexpr int kNamesInBody = 5;
        // Example: 7 fresh songs give a title with 7, and a body of the first 5 names plus a last
        // line of dots.
        QString body = names.mid(0, kNamesInBody).join(QLatin1Char('\n'));
        if (names.size() > kNamesInBody)
            body += QStringLiteral("\n……");
        downloads::queue::notifyDesktop(QStringLiteral("关注的用户有 %1 首新歌").arg(written.fresh.size()), body,
                                        QStringLiteral("emblem-favorite"));
    }
    // Returned even when there is a problem, so checkLoop can schedule the back-off.
    return outcome;
}

PageAnswer FollowService::fetchWhenFree(Shared& shared, const std::string& address)
{
    // Never while the user's own page action runs: its fetch comes first.
    if (pageActionRunning.load())
        shared.deliver([](FollowService& service) { service.takeStatus(kWaitingForUser); });
    // Polls every kUserActionPoll. The predicate ends the wait as soon as stop is set, and the
    // empty answer that follows has status 0 (no answer).
    while (pageActionRunning.load()) {
        std::unique_lock lock(shared.mutex);
        if (shared.wake.wait_for(lock, kUserActionPoll, [&] { return shared.stop; }))
            return {};
    }
    return fetchPage(address, kPageTimeLimit, [&shared](std::shared_ptr<web::RequestFile> file) {
        std::lock_guard lock(shared.mutex);
        // A stop set before this registration cancels the request here, because the destructor had
        // nothing to cancel yet.
        if (shared.stop)
            file->cancel();
        // Kept so the destructor can cancel it.
        shared.request = std::move(file);
    });
}

}  // namespace tb::catalogue::follow
