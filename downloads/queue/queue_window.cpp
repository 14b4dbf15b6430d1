/*
 * Shows the download queue's own model in a table and turns buttons, keys and setting edits into
 * calls on DownloadQueue. The constructor builds the controls, fills them from the queue's current
 * values, restores the saved layout, and only then connects their signals. Any change of selection
 * or of the model's rows runs updateButtons(), which enables each action by the states of the
 * selected tasks. Folder, name preview and save-problem labels are refreshed from the queue on
 * demand. The layout is written back when the window is closed, and again on destruction if it is
 * still visible.
 */
#include "downloads/queue/queue_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHideEvent>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "downloads/queue/download_queue.h"
#include "downloads/queue/name_template.h"
#include "downloads/queue/queue_settings.h"
#include "downloads/queue/queue_window_memory.h"
#include "text/charset.h"

namespace tb::downloads::queue {
namespace {

constexpr QSize kWindowSize(780, 440);  // the size at first start, and the smallest
// 限速 in KB/秒 (1024 bytes, as the speed column counts): 0 shows 不限; the top is past any
// household line.
constexpr int kMostLimitKb = 999999;
// One arrow press or Page step moves the limit by 100 KB/秒.
constexpr int kLimitStepKb = 100;
// Converts both ways: bytes per second to whole KB when the box is filled, and KB back to bytes
// when the user changes it.
constexpr qint64 kKb = 1024;

// NativeText gives the platform's own spelling of the key, so tooltips name the key as the user's
// keyboard shows it.
QString keyName(const QKeySequence& keys) { return keys.toString(QKeySequence::NativeText); }

// Draws the progress column as a bar with its percentage.
class ProgressDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Paints a progress bar in place of the plain cell: the bar length comes from kPercentRole (0
    // to 100) and its caption from the display text.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionProgressBar bar;
        // Inset 2 pixels at the sides and 3 above and below so neighbouring bars do not touch the
        // grid lines.
        bar.rect = option.rect.adjusted(2, 3, -2, -3);
        bar.minimum = 0;
        bar.maximum = 100;
        bar.progress = index.data(QueueModel::kPercentRole).toInt();
        bar.text = index.data(Qt::DisplayRole).toString();
        bar.textVisible = true;
        bar.textAlignment = Qt::AlignCenter;
        // Keeping the cell's state carries its enabled and selected look into the bar;
        // State_Horizontal is needed for the style to draw it lying down.
        bar.state = option.state | QStyle::State_Horizontal;
        const QWidget* widget = option.widget;
        // Without a view widget the application style draws the bar.
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ProgressBar, &bar, painter, widget);
    }
};

// True as soon as one selected id names a task in one of the given states. Ids the model no longer
// holds are skipped, and an empty selection gives false.
bool anyInState(const QueueModel& model, const QList<qint64>& ids, std::initializer_list<TaskState> states)
{
    for (const qint64 id : ids)
        if (const QueueTask* task = model.task(id))
            for (const TaskState state : states)
                if (task->state == state)
                    return true;
    return false;
}

// The byte limit is cut to whole KB and capped, e.g. 1536000 bytes/s shows as 1500; 0 sits at the
// range's bottom and so shows the special text 不限.
QSpinBox* makeLimitBox(qint64 bytesPerSecond, QWidget* parent)
{
    auto* box = new QSpinBox(parent);
    box->setObjectName(QStringLiteral("限速"));
    box->setRange(0, kMostLimitKb);
    box->setSingleStep(kLimitStepKb);
    box->setSpecialValueText(QStringLiteral("不限"));
    box->setSuffix(QStringLiteral(" KB/秒"));
    box->setValue(static_cast<int>(std::min<qint64>(bytesPerSecond / kKb, kMostLimitKb)));
    box->setToolTip(QStringLiteral("所有下载合计每秒最多收多少；不限：不加限制"));
    return box;
}

// Paths the engine takes are local text: a folder with characters it cannot hold is refused.
bool representableAsLocalText(const QString& path)
{
    // The path goes to the converter as UTF-8; no value back means at least one character has no
    // exact local encoding.
    const QByteArray utf8 = path.toUtf8();
    return text::utf8ToLocalExactly(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size()))).has_value();
}

}  // namespace

QueueWindow::QueueWindow(DownloadQueue& queue, QWidget* parent) : QWidget(parent, Qt::Window), m_queue(queue)
{
    setObjectName(QStringLiteral("下载队列"));
    setWindowTitle(QStringLiteral("下载队列"));
    setMinimumSize(kWindowSize);
    resize(kWindowSize);

    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("任务列表"));
    // The table views the queue's model directly, so rows follow the queue without the window
    // copying anything.
    m_table->setModel(queue.model());
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Parented to the table, the delegate is deleted with it.
    m_table->setItemDelegateForColumn(QueueModel::kProgressColumn, new ProgressDelegate(m_table));
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->setWordWrap(false);
    m_table->setAlternatingRowColors(true);
    m_table->setTabKeyNavigation(false);  // Tab goes on to the controls below, not cell to cell
    QHeaderView* header = m_table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    // Columns can be dragged into a new order; rememberWindowLayout() keeps that order as logical
    // indexes.
    header->setSectionsMovable(true);
    header->setStretchLastSection(true);
    // Default widths; restoreWindowLayout() below replaces each width it finds valid.
    m_table->setColumnWidth(QueueModel::kNameColumn, 300);
    m_table->setColumnWidth(QueueModel::kSizeColumn, 80);
    m_table->setColumnWidth(QueueModel::kProgressColumn, 120);
    m_table->setColumnWidth(QueueModel::kSpeedColumn, 100);

    // Each button's object name is its caption, which is what button() searches for, so changing a
    // caption changes how it is found.
    auto makeButton = [this](const char* caption) {
        auto* button = new QPushButton(QString::fromUtf8(caption), this);
        button->setObjectName(QString::fromUtf8(caption));
        return button;
    };
    m_pauseButton = makeButton("暂停");
    m_resumeButton = makeButton("继续");
    m_retryButton = makeButton("重试");
    m_removeButton = makeButton("删除");
    m_openButton = makeButton("打开文件夹");
    auto* buttons = new QHBoxLayout;
    for (QPushButton* button : {m_pauseButton, m_resumeButton, m_retryButton, m_removeButton, m_openButton})
        buttons->addWidget(button);
    buttons->addStretch();
    // The limit of all downloads sits with the buttons: the settings row below has no room
    // left for it at the smallest size.
    m_limitBox = makeLimitBox(queue.downloadLimit(), this);
    auto* limitLabel = new QLabel(QStringLiteral("限速："), this);
    limitLabel->setBuddy(m_limitBox);
    buttons->addWidget(limitLabel);
    buttons->addWidget(m_limitBox);

    m_folderLabel = new QLabel(this);
    m_folderLabel->setObjectName(QStringLiteral("保存文件夹"));
    m_folderLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_folderButton = makeButton("更改文件夹…");
    m_maxRunningBox = new QSpinBox(this);
    m_maxRunningBox->setObjectName(QStringLiteral("同时下载"));
    // At least one task always may run; the top is kMostRunning.
    m_maxRunningBox->setRange(1, kMostRunning);
    m_maxRunningBox->setValue(queue.maxRunning());
    m_tagsBox = new QCheckBox(QStringLiteral("写入歌曲信息"), this);
    m_tagsBox->setObjectName(QStringLiteral("写入歌曲信息"));
    m_tagsBox->setToolTip(QStringLiteral("下载完成后，把歌名、歌手、发布年份、歌曲页面和上传用户写进文件"));
    m_tagsBox->setChecked(queue.writesTags());
    auto* maxRunningLabel = new QLabel(QStringLiteral("同时下载："), this);
    maxRunningLabel->setBuddy(m_maxRunningBox);
    auto* settingsRow = new QHBoxLayout;
    settingsRow->addWidget(new QLabel(QStringLiteral("保存到："), this));
    settingsRow->addWidget(m_folderLabel, 1);
    settingsRow->addWidget(m_folderButton);
    settingsRow->addSpacing(16);
    settingsRow->addWidget(maxRunningLabel);
    settingsRow->addWidget(m_maxRunningBox);
    settingsRow->addSpacing(16);
    settingsRow->addWidget(m_tagsBox);

    // Starts from the stored template; edits reach the queue only through the textChanged
    // connection made later.
    m_nameTemplateEdit = new QLineEdit(queue.nameTemplate(), this);
    m_nameTemplateEdit->setObjectName(QStringLiteral("文件名格式"));
    m_nameTemplateEdit->setToolTip(
        QStringLiteral("可用：{歌手} {歌名} {歌曲名称} {用户} {日期}；用“/”分出文件夹，例如 {歌手}/{歌名}"));
    m_namePreview = new QLabel(this);
    m_namePreview->setObjectName(QStringLiteral("文件名预览"));
    // Stays in view while the template typed or stored is too long to be used.
    m_nameTemplateNotice = new QLabel(this);
    m_nameTemplateNotice->setObjectName(QStringLiteral("文件名格式提示"));
    m_nameTemplateNotice->setWordWrap(true);
    // Red so a template that cannot be used stands out.
    m_nameTemplateNotice->setStyleSheet(QStringLiteral("color: #b00000"));
    auto* nameLabel = new QLabel(QStringLiteral("文件名格式："), this);
    nameLabel->setBuddy(m_nameTemplateEdit);
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(nameLabel);
    nameRow->addWidget(m_nameTemplateEdit, 1);
    nameRow->addSpacing(16);
    nameRow->addWidget(m_namePreview, 1);

    // Stays in view while the queue's changes cannot be saved.
    m_saveStatus = new QLabel(this);
    m_saveStatus->setObjectName(QStringLiteral("保存状态"));
    m_saveStatus->setStyleSheet(QStringLiteral("color: #b00000"));

    // Top to bottom: buttons and 限速, the task table taking all spare height, the save problem, the
    // folder row, the name row and its notice.
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_saveStatus);
    layout->addLayout(settingsRow);
    layout->addLayout(nameRow);
    layout->addWidget(m_nameTemplateNotice);
    // Labels are filled from the queue's state before the window is first shown.
    showFolder();
    showNamePreview();
    showSaveState();
    addShortcuts();
    orderTabStops();
    describeControls();
    // Runs after the default size and column widths are set, so a saved value replaces a default
    // only where it passes the checks.
    restoreWindowLayout(*this, *header);
    // The table starts focused, so Delete and Space act on it at once.
    m_table->setFocus();
    connect(&queue, &DownloadQueue::saveStateChanged, this, &QueueWindow::showSaveState);

    // All connections come after the controls got their starting values, so filling them never
    // calls back into the queue.
    connect(m_pauseButton, &QPushButton::clicked, this, [this] { m_queue.pause(selectedIds()); });
    connect(m_resumeButton, &QPushButton::clicked, this, [this] { m_queue.resume(selectedIds()); });
    connect(m_retryButton, &QPushButton::clicked, this, [this] { m_queue.retry(selectedIds()); });
    connect(m_removeButton, &QPushButton::clicked, this, [this] { m_queue.remove(selectedIds()); });
    connect(m_openButton, &QPushButton::clicked, this, &QueueWindow::openFolder);
    connect(m_folderButton, &QPushButton::clicked, this, &QueueWindow::chooseFolder);
    connect(m_maxRunningBox, &QSpinBox::valueChanged, this, [this](int count) { m_queue.setMaxRunning(count); });
    // Example: 1500 KB/秒 becomes 1536000 bytes per second; 不限 (0) passes 0.
    connect(m_limitBox, &QSpinBox::valueChanged, this, [this](int kb) { m_queue.setDownloadLimit(kb * kKb); });
    connect(m_tagsBox, &QCheckBox::toggled, this, [this](bool on) { m_queue.setWritesTags(on); });
    connect(m_nameTemplateEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_queue.setNameTemplate(text);
        showNamePreview();
    });
    // Buttons depend on both the selection and the selected tasks' states, so they are recomputed
    // when either changes, including rows vanishing or the model being reset.
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, &QueueWindow::updateButtons);
    connect(queue.model(), &QAbstractItemModel::dataChanged, this, &QueueWindow::updateButtons);
    connect(queue.model(), &QAbstractItemModel::rowsRemoved, this, &QueueWindow::updateButtons);
    connect(queue.model(), &QAbstractItemModel::modelReset, this, &QueueWindow::updateButtons);
    // With nothing selected yet, 暂停, 继续, 重试 and 删除 all start disabled; 打开文件夹 is never disabled.
    updateButtons();
}

// The window lives as long as its owner; what it looked like when the owner goes is kept.
QueueWindow::~QueueWindow()
{
    // A hidden window's layout was already kept by hideEvent(), so only a visible one is saved
    // here.
    if (isVisible())
        rememberWindowLayout(*this, *m_table->horizontalHeader());
}

void QueueWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A spontaneous hide comes from the window system, such as minimising; saving then would store
    // a minimised window's state.
    if (!event->spontaneous())  // closed, not minimised
        rememberWindowLayout(*this, *m_table->horizontalHeader());
}

// Delete and Space only while the table has the focus: elsewhere they are the keys of the
// focused control (a space in 文件名格式, a press of the focused button).
void QueueWindow::addShortcuts()
{
    // The shortcut clicks the 删除 button, so it does nothing while that button is disabled.
    new QShortcut(QKeySequence::Delete, m_table, m_removeButton, &QPushButton::click, Qt::WidgetWithChildrenShortcut);
    new QShortcut(Qt::Key_Space, m_table, this, &QueueWindow::pauseOrResume, Qt::WidgetWithChildrenShortcut);
    // Escape works anywhere in the window, not only in the table.
    new QShortcut(Qt::Key_Escape, this, this, &QWidget::close, Qt::WindowShortcut);
}

// Top to bottom as the window reads: the buttons and 限速, the tasks, then the settings rows.
void QueueWindow::orderTabStops()
{
    // Each adjacent pair is chained by setTabOrder(); labels are left out because they take no
    // focus.
    const QList<QWidget*> order{m_pauseButton, m_resumeButton, m_retryButton,   m_removeButton, m_openButton,      m_limitBox,
                                m_table,       m_folderButton, m_maxRunningBox, m_tagsBox,      m_nameTemplateEdit};
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
}

// What a screen reader says for each control; the keys are the ones addShortcuts() gives.
void QueueWindow::describeControls()
{
    // Key names are worked out once, the same way for every text, so descriptions and tooltips
    // match the shortcuts.
    const QString space = keyName(QKeySequence(Qt::Key_Space));
    const QString remove = keyName(QKeySequence(QKeySequence::Delete));
    const struct {
        QWidget* control;
        QString name;
        QString description;
    } controls[] = {
        {m_pauseButton, QStringLiteral("暂停"), QStringLiteral("暂停选中的任务，已下载的部分留着以后继续（%1）").arg(space)},
        {m_resumeButton, QStringLiteral("继续"), QStringLiteral("从停下的地方继续选中的已暂停任务（%1）").arg(space)},
        {m_retryButton, QStringLiteral("重试"), QStringLiteral("重新下载选中的失败任务")},
        {m_removeButton, QStringLiteral("删除"),
         QStringLiteral("从队列中删除选中的任务，未下载完的文件会先询问（%1）").arg(remove)},
        {m_openButton, QStringLiteral("打开文件夹"), QStringLiteral("打开选中任务所在的文件夹，未选中任务时打开保存文件夹")},
        {m_table, QStringLiteral("下载任务"),
         QStringLiteral("队列中的歌曲及其大小、进度、速度和状态；%1 删除选中的任务，%2 暂停或继续").arg(remove, space)},
        {m_folderLabel, {}, QStringLiteral("下载的歌曲保存到这个文件夹")},
        {m_folderButton, QStringLiteral("更改文件夹"), QStringLiteral("选择保存歌曲的文件夹")},
        {m_maxRunningBox, QStringLiteral("同时下载"), QStringLiteral("同时下载的任务数，1 到 %1 个").arg(kMostRunning)},
        {m_limitBox, QStringLiteral("限速"),
         QStringLiteral("所有正在下载的任务合计的最高速度，单位 KB/秒，由它们平分；最小值为不限")},
        {m_tagsBox, QStringLiteral("写入歌曲信息"), m_tagsBox->toolTip()},
        {m_nameTemplateEdit, QStringLiteral("文件名格式"), m_nameTemplateEdit->toolTip()},
        {m_namePreview, {}, QStringLiteral("按文件名格式保存时，一首示例歌曲的文件名")},
        {m_nameTemplateNotice, {}, QStringLiteral("文件名格式无法使用时的说明")},
        {m_saveStatus, {}, QStringLiteral("队列的改动暂时无法保存的原因")},
    };
    // A control with an empty name keeps the name its own text gives; each one gets a description.
    for (const auto& [control, name, description] : controls) {
        if (!name.isEmpty())  // labels are read by what they show
            control->setAccessibleName(name);
        control->setAccessibleDescription(description);
    }
    m_pauseButton->setToolTip(QStringLiteral("暂停选中的任务（%1）").arg(space));
    m_resumeButton->setToolTip(QStringLiteral("继续选中的任务（%1）").arg(space));
    m_removeButton->setToolTip(QStringLiteral("删除选中的任务（%1）").arg(remove));
}

// Finds a button by caption (its object name); nullptr when no button has that caption.
QPushButton* QueueWindow::button(const QString& caption) const { return findChild<QPushButton*>(caption); }

// One index per fully selected row, read through kTaskIdRole, so moved columns do not change which
// task a row means.
QList<qint64> QueueWindow::selectedIds() const
{
    QList<qint64> ids;
    for (const QModelIndex& row : m_table->selectionModel()->selectedRows())
        ids << row.data(QueueModel::kTaskIdRole).toLongLong();
    return ids;
}

// Space pauses the selection when any of it runs or waits, else continues its paused tasks:
// one key that flips the selection the way the enabled button says.
void QueueWindow::pauseOrResume()
{
    // Pause wins when it is enabled; otherwise the resume button is clicked, which does nothing if
    // it too is disabled.
    if (m_pauseButton->isEnabled())
        m_pauseButton->click();
    else
        m_resumeButton->click();
}

void QueueWindow::updateButtons()
{
    const QList<qint64> ids = selectedIds();
    const QueueModel& model = *m_queue.model();
    // A mixed selection can enable 暂停, 继续 and 重试 at once; each acts only on the tasks it suits.
    m_pauseButton->setEnabled(anyInState(model, ids, {TaskState::Waiting, TaskState::Running}));
    m_resumeButton->setEnabled(anyInState(model, ids, {TaskState::Paused}));
    m_retryButton->setEnabled(anyInState(model, ids, {TaskState::Failed}));
    m_removeButton->setEnabled(!ids.isEmpty());
}

void QueueWindow::openFolder()
{
    // The save folder is the default; with a selection, only the first selected task's folder is
    // opened.
    QString folder = m_queue.folder();
    const QList<qint64> ids = selectedIds();
    if (!ids.isEmpty())
        if (const QueueTask* task = m_queue.model()->task(ids.first()))
            folder = task->folder;
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void QueueWindow::chooseFolder()
{
    // The dialog opens at the current folder; an empty result means it was cancelled.
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("选择保存歌曲的文件夹"), m_queue.folder());
    if (folder.isEmpty())
        return;
    // The folder is checked before the queue sees it, so a refused path leaves the setting
    // unchanged.
    if (!representableAsLocalText(folder)) {
        QMessageBox::warning(this, QStringLiteral("下载队列"),
                             QStringLiteral("这个文件夹的路径含有无法使用的字符，请选择另一个文件夹。"));
        return;
    }
    // The label is refreshed from the queue afterwards rather than from the dialog's result.
    m_queue.setFolder(folder);
    showFolder();
}

void QueueWindow::showFolder() { m_folderLabel->setText(m_queue.folder()); }

// An example song as the list would show it, placed by the template being typed.
void QueueWindow::showNamePreview()
{
    // Fixed example values fill the template's fields for the preview.
    const TemplateFields example{"赵一鸣 - 夜空中的星", "音乐小站", "2016-12-05 13:20"};
    // toStdString gives UTF-8 and fromStdString reads UTF-8, so Chinese names survive the trip
    // through templatedPath().
    m_namePreview->setText(QStringLiteral("预览：")
                           + QString::fromStdString(templatedPath(m_queue.nameTemplate().toStdString(), example, ".m4a")));
    const QString problem = m_queue.nameTemplateProblem();
    m_nameTemplateNotice->setText(problem);
    // The notice takes space only while there is a problem to show.
    m_nameTemplateNotice->setVisible(!problem.isEmpty());
}

void QueueWindow::showSaveState()
{
    const QString problem = m_queue.saveProblem();
    m_saveStatus->setText(problem);
    // Same pattern: hidden whenever the queue reports no save problem.
    m_saveStatus->setVisible(!problem.isEmpty());
}

}  // namespace tb::downloads::queue
