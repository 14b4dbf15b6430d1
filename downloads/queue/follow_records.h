#pragma once
// What the follow checks keep in the queue's database: the rules, the songs seen and the songs
// found. Times are milliseconds since the epoch, 0 when there is none.

#include <QString>
#include <QStringList>
#include <vector>

namespace tb::downloads::queue {

struct StoredRule {
    qint64 id = 0;
    int kind = 0;  // 1 uploader, 2 keyword
    QString value;
    bool downloadNew = false;
    qint64 lastCheckMs = 0;
    QString lastProblem;
};

struct StoredFound {
    QString pageAddress;
    qint64 ruleId = 0;
    QString foundBy;  // the rule as shown when it found the song
    QString name;
    QString uploader;
    QString published;
    qint64 foundAtMs = 0;
    bool download = false;  // the rule said 下载新歌 when it found the song
    bool queued = false;
};

// What one check read and found, written in one transaction.
struct CheckRecord {
    QStringList readAddresses;  // every song page the check read: seen from now on
    std::vector<StoredFound> found;
    std::vector<qint64> checkedRules;
    qint64 checkedAtMs = 0;
    QString problem;  // kept as each checked rule's last problem
};

}  // namespace tb::downloads::queue
