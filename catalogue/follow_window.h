#pragma once
// The 关注 window: the followed uploaders and keywords, each with its 下载新歌 switch, the
// time of its last check (and why that check stopped, if it did) and 取消关注; the songs the
// checks found (新歌); what the checks are doing; and whether closing the main window quits
// the program. Not modal; one per main window, kept and raised again.

#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;
class QTreeWidget;

namespace tb::catalogue {

namespace follow {
class FollowService;
}

class FollowWindow : public QWidget {
    Q_OBJECT
public:
    explicit FollowWindow(follow::FollowService& service, QWidget* parent = nullptr);

    QTreeWidget* ruleList() const { return m_rules; }
    QTreeWidget* songList() const { return m_songs; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    void describeControls();
    void showRules();
    void showSongs();
    void showStatus();
    void removeSelectedRule();
    void updateButtons();

    follow::FollowService& m_service;
    QTreeWidget* m_rules = nullptr;
    QPushButton* m_removeButton = nullptr;
    QPushButton* m_checkButton = nullptr;
    QLabel* m_status = nullptr;
    QTreeWidget* m_songs = nullptr;
    QCheckBox* m_quitOnClose = nullptr;
    bool m_showing = false;  // the rule list is being filled: its check changes are not the user's
};

// Closing the main window quits the program instead of hiding it to the tray.
bool quitsOnClose();

}  // namespace tb::catalogue
