/*
 * Shows the service's rules, status and found songs in one window, and turns user actions into
 * service calls. Each service signal rebuilds its own part from the service's lists. Edits never
 * change the lists directly: they go to the service, which writes the store and sends rulesChanged
 * back, so the list is redrawn from the store's next delivery. The window's geometry and the
 * quit-on-close choice are kept in the user settings.
 */
#include "catalogue/follow_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QShortcut>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "catalogue/follow/follow_service.h"
#include "platform/qt/user_settings.h"

namespace tb::catalogue {
namespace {

const QString kGeometryKey = QStringLiteral("followWindow/geometry");
const QString kQuitOnCloseKey = QStringLiteral("tray/quitOnClose");
// Each row keeps its rule id on the Followed column; removal and 下载新歌 changes read it from there.
constexpr int kRuleIdRole = Qt::UserRole + 1;
// The column order of the rule list; it must match the titles given in buildControls.
enum RuleColumn { Followed, DownloadNew, LastCheck };

QString shownTime(const QDateTime& time)
{
    return time.isValid() ? QLocale().toString(time.toLocalTime(), QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                          : QStringLiteral("尚未检查");
}

QString followedAs(const follow::FollowRule& rule)
{
    return (rule.kind == follow::RuleKind::Keyword ? QStringLiteral("关键词：") : QStringLiteral("用户：")) + rule.value;
}

QTreeWidget* makeList(QWidget* parent, const QStringList& titles)
{
    auto* list = new QTreeWidget(parent);
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setAllColumnsShowFocus(true);
    list->setHeaderLabels(titles);
    return list;
}

}  // namespace

// Unset reads as false: closing the window leaves the program running in the tray.
bool quitsOnClose() { return platform::qt::settingsFlag(platform::qt::userSettings(), kQuitOnCloseKey, false); }

FollowWindow::FollowWindow(follow::FollowService& service, QWidget* parent) : QWidget(parent, Qt::Window), m_service(service)
{
    setWindowTitle(QStringLiteral("关注"));
    setObjectName(QStringLiteral("关注窗口"));
    buildControls();
    describeControls();
    resize(640, 480);
    // Comes after resize, so a saved geometry replaces 640×480, while an empty or unreadable one
    // leaves that size.
    restoreGeometry(platform::qt::userSettings().value(kGeometryKey).toByteArray());
    connect(&m_service, &follow::FollowService::rulesChanged, this, &FollowWindow::showRules);
    connect(&m_service, &follow::FollowService::newSongsChanged, this, &FollowWindow::showSongs);
    connect(&m_service, &follow::FollowService::statusChanged, this, &FollowWindow::showStatus);
    // Fills all three parts at once, since the service may already hold data before any signal
    // comes.
    showRules();
    showSongs();
    showStatus();
}

void FollowWindow::buildControls()
{
    auto* layout = new QVBoxLayout(this);
    auto* rulesTitle = new QLabel(QStringLiteral("关注的用户和关键词(&L)："), this);
    m_rules = makeList(this, {QStringLiteral("关注"), QStringLiteral("下载新歌"), QStringLiteral("上次检查")});
    m_rules->setObjectName(QStringLiteral("关注列表"));
    m_rules->header()->resizeSection(Followed, 220);
    rulesTitle->setBuddy(m_rules);
    layout->addWidget(rulesTitle);
    layout->addWidget(m_rules, 2);

    auto* buttons = new QHBoxLayout;
    m_removeButton = new QPushButton(QStringLiteral("取消关注(&R)"), this);
    m_checkButton = new QPushButton(QStringLiteral("立即检查(&C)"), this);
    buttons->addWidget(m_removeButton);
    buttons->addWidget(m_checkButton);
    buttons->addStretch();
    layout->addLayout(buttons);
    m_status = new QLabel(this);
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_status);

    auto* songsTitle = new QLabel(QStringLiteral("新歌(&N)："), this);
    m_songs = makeList(
        this, {QStringLiteral("歌曲名称"), QStringLiteral("用户名称"), QStringLiteral("发布时间"), QStringLiteral("发现于")});
    m_songs->setObjectName(QStringLiteral("新歌列表"));
    m_songs->header()->resizeSection(0, 240);
    songsTitle->setBuddy(m_songs);
    layout->addWidget(songsTitle);
    layout->addWidget(m_songs, 3);

    m_quitOnClose = new QCheckBox(QStringLiteral("关闭窗口时退出程序(&Q)"), this);
    m_quitOnClose->setChecked(quitsOnClose());
    layout->addWidget(m_quitOnClose);

    connect(m_quitOnClose, &QCheckBox::toggled, this,
            [](bool on) { platform::qt::userSettings().setValue(kQuitOnCloseKey, on); });
    connect(m_removeButton, &QPushButton::clicked, this, &FollowWindow::removeSelectedRule);
    // Connected straight to the service; showStatus disables the button while the site wait lasts.
    connect(m_checkButton, &QPushButton::clicked, &m_service, &follow::FollowService::checkNow);
    connect(m_rules, &QTreeWidget::itemSelectionChanged, this, &FollowWindow::updateButtons);
    connect(m_rules, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        // m_showing filters out the itemChanged calls that showRules' own setCheckState makes.
        // Without it, every rebuild would write each rule's 下载新歌 back to the store and draw
        // another rulesChanged.
        if (!m_showing && column == DownloadNew)
            m_service.setDownloadNew(item->data(Followed, kRuleIdRole).toLongLong(),
                                     item->checkState(DownloadNew) == Qt::Checked);
    });
    // Space on a rule switches its 下载新歌, Delete ends following it.
    auto* toggle = new QShortcut(QKeySequence(Qt::Key_Space), m_rules, nullptr, nullptr, Qt::WidgetShortcut);
    connect(toggle, &QShortcut::activated, this, [this] {
        // Changing the check state raises itemChanged, which sends the change to the service just
        // as a click does.
        if (QTreeWidgetItem* item = m_rules->currentItem())
            item->setCheckState(DownloadNew, item->checkState(DownloadNew) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    });
    auto* remove = new QShortcut(QKeySequence::Delete, m_rules, nullptr, nullptr, Qt::WidgetShortcut);
    connect(remove, &QShortcut::activated, this, &FollowWindow::removeSelectedRule);
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, &QWidget::close);

    setTabOrder(m_rules, m_removeButton);
    setTabOrder(m_removeButton, m_checkButton);
    setTabOrder(m_checkButton, m_songs);
    setTabOrder(m_songs, m_quitOnClose);
}

void FollowWindow::describeControls()
{
    m_rules->setAccessibleName(QStringLiteral("关注的用户和关键词"));
    m_rules->setAccessibleDescription(QStringLiteral("空格键切换是否下载新歌，Delete 键取消关注"));
    m_removeButton->setAccessibleDescription(QStringLiteral("不再关注所选的用户或关键词"));
    m_checkButton->setAccessibleDescription(QStringLiteral("现在就检查有没有新歌"));
    m_status->setAccessibleName(QStringLiteral("检查状态"));
    m_songs->setAccessibleName(QStringLiteral("新歌"));
    m_songs->setAccessibleDescription(QStringLiteral("关注的用户和关键词的新歌，以及发现它们的规则"));
    m_quitOnClose->setAccessibleDescription(QStringLiteral("不勾选时，关闭主窗口后程序在系统托盘中继续运行"));
}

void FollowWindow::showRules()
{
    m_showing = true;
    // The current rule is remembered by id, because clear() deletes the items; it is selected
    // again if it is still listed, and 0 stands for no current rule.
    const qint64 selected = m_rules->currentItem() ? m_rules->currentItem()->data(Followed, kRuleIdRole).toLongLong() : 0;
    m_rules->clear();
    for (const follow::FollowRule& rule : m_service.rules()) {
        auto* item = new QTreeWidgetItem(m_rules);  // owned by the list
        item->setText(Followed, followedAs(rule));
        item->setData(Followed, kRuleIdRole, rule.id);
        item->setCheckState(DownloadNew, rule.downloadNew ? Qt::Checked : Qt::Unchecked);
        // Screen readers get a word for the check box state instead of only its mark.
        item->setData(DownloadNew, Qt::AccessibleTextRole,
                      rule.downloadNew ? QStringLiteral("下载新歌") : QStringLiteral("不下载新歌"));
        QString checked = shownTime(rule.lastCheck);
        // The last problem is added in brackets, and the tooltip carries the whole text for a
        // narrow column.
        if (!rule.lastProblem.isEmpty())
            checked += QStringLiteral("（%1）").arg(rule.lastProblem);
        item->setText(LastCheck, checked);
        item->setToolTip(LastCheck, checked);
        if (rule.id == selected)
            m_rules->setCurrentItem(item);
    }
    m_showing = false;
    // The rebuild changes the selection, so the remove button is brought back in line.
    updateButtons();
}

void FollowWindow::showSongs()
{
    m_songs->clear();
    for (const follow::FoundSong& song : m_service.newSongs()) {
        auto* item = new QTreeWidgetItem(m_songs);  // owned by the list
        item->setText(0, song.name);
        item->setText(1, song.uploader);
        item->setText(2, song.published);
        item->setText(3, song.foundBy);
        // foundAt is shown only as the tooltip of the 发现于 column.
        item->setToolTip(3, shownTime(song.foundAt));
    }
}

// While the site's Retry-After lasts 立即检查 cannot run: the button says so instead of taking
// a click that does nothing, and the status line says until when.
void FollowWindow::showStatus()
{
    m_status->setText(m_service.status());
    const bool available = m_service.checkNowAvailable();
    m_checkButton->setEnabled(available);
    m_checkButton->setToolTip(available ? QString()
                                        : QStringLiteral("服务器要求稍候，%1 后可用")
                                              .arg(m_service.checkNowAvailableAt().toString(QStringLiteral("HH:mm:ss"))));
}

void FollowWindow::removeSelectedRule()
{
    // The current item must also be selected, because a current item can exist while nothing is
    // selected.
    if (QTreeWidgetItem* item = m_rules->currentItem(); item && item->isSelected())
        m_service.removeRule(item->data(Followed, kRuleIdRole).toLongLong());
}

void FollowWindow::updateButtons()
{
    const QTreeWidgetItem* item = m_rules->currentItem();
    // Enabled by the same test that removeSelectedRule makes.
    m_removeButton->setEnabled(item && item->isSelected());
}

void FollowWindow::closeEvent(QCloseEvent* event)
{
    // Saved on each close and read back in the constructor.
    platform::qt::userSettings().setValue(kGeometryKey, saveGeometry());
    QWidget::closeEvent(event);
}

}  // namespace tb::catalogue
