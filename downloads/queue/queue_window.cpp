#include "downloads/queue/queue_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>

#include "downloads/queue/download_queue.h"
#include "downloads/queue/name_template.h"
#include "downloads/queue/queue_settings.h"
#include "text/charset.h"

namespace tb::downloads::queue {
namespace {

constexpr QSize kWindowSize(780, 440);

// Draws the progress column as a bar with its percentage.
class ProgressDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionProgressBar bar;
        bar.rect = option.rect.adjusted(2, 3, -2, -3);
        bar.minimum = 0;
        bar.maximum = 100;
        bar.progress = index.data(QueueModel::kPercentRole).toInt();
        bar.text = index.data(Qt::DisplayRole).toString();
        bar.textVisible = true;
        bar.textAlignment = Qt::AlignCenter;
        bar.state = option.state | QStyle::State_Horizontal;
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ProgressBar, &bar, painter, widget);
    }
};

bool anyInState(const QueueModel& model, const QList<qint64>& ids, std::initializer_list<TaskState> states)
{
    for (const qint64 id : ids)
        if (const QueueTask* task = model.task(id))
            for (const TaskState state : states)
                if (task->state == state)
                    return true;
    return false;
}

// Paths the engine takes are local text: a folder with characters it cannot hold is refused.
bool representableAsLocalText(const QString& path)
{
    const QByteArray utf8 = path.toUtf8();
    return text::utf8ToLocalExactly(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size()))).has_value();
}

}  // namespace

QueueWindow::QueueWindow(DownloadQueue& queue, QWidget* parent) : QWidget(parent, Qt::Window), m_queue(queue)
{
    setObjectName(QStringLiteral("下载队列"));
    setWindowTitle(QStringLiteral("下载队列"));
    resize(kWindowSize);

    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("任务列表"));
    m_table->setModel(queue.model());
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setItemDelegateForColumn(QueueModel::kProgressColumn, new ProgressDelegate(m_table));
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->setWordWrap(false);
    m_table->setAlternatingRowColors(true);
    QHeaderView* header = m_table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(true);
    m_table->setColumnWidth(QueueModel::kNameColumn, 300);
    m_table->setColumnWidth(QueueModel::kSizeColumn, 80);
    m_table->setColumnWidth(QueueModel::kProgressColumn, 120);
    m_table->setColumnWidth(QueueModel::kSpeedColumn, 100);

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

    m_folderLabel = new QLabel(this);
    m_folderLabel->setObjectName(QStringLiteral("保存文件夹"));
    m_folderLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_folderButton = makeButton("更改文件夹…");
    m_maxRunningBox = new QSpinBox(this);
    m_maxRunningBox->setObjectName(QStringLiteral("同时下载"));
    m_maxRunningBox->setRange(1, kMostRunning);
    m_maxRunningBox->setValue(queue.maxRunning());
    m_tagsBox = new QCheckBox(QStringLiteral("写入歌曲信息"), this);
    m_tagsBox->setObjectName(QStringLiteral("写入歌曲信息"));
    m_tagsBox->setToolTip(QStringLiteral("下载完成后，把歌名、歌手、发布年份、歌曲页面和上传用户写进文件"));
    m_tagsBox->setChecked(queue.writesTags());
    auto* settingsRow = new QHBoxLayout;
    settingsRow->addWidget(new QLabel(QStringLiteral("保存到："), this));
    settingsRow->addWidget(m_folderLabel, 1);
    settingsRow->addWidget(m_folderButton);
    settingsRow->addSpacing(16);
    settingsRow->addWidget(new QLabel(QStringLiteral("同时下载："), this));
    settingsRow->addWidget(m_maxRunningBox);
    settingsRow->addSpacing(16);
    settingsRow->addWidget(m_tagsBox);

    m_nameTemplateEdit = new QLineEdit(queue.nameTemplate(), this);
    m_nameTemplateEdit->setObjectName(QStringLiteral("文件名格式"));
    m_nameTemplateEdit->setToolTip(
        QStringLiteral("可用：{歌手} {歌名} {歌曲名称} {用户} {日期}；用“/”分出文件夹，例如 {歌手}/{歌名}"));
    m_namePreview = new QLabel(this);
    m_namePreview->setObjectName(QStringLiteral("文件名预览"));
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(new QLabel(QStringLiteral("文件名格式："), this));
    nameRow->addWidget(m_nameTemplateEdit, 1);
    nameRow->addSpacing(16);
    nameRow->addWidget(m_namePreview, 1);

    // Stays in view while the queue's changes cannot be saved.
    m_saveStatus = new QLabel(this);
    m_saveStatus->setObjectName(QStringLiteral("保存状态"));
    m_saveStatus->setStyleSheet(QStringLiteral("color: #b00000"));

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_saveStatus);
    layout->addLayout(settingsRow);
    layout->addLayout(nameRow);
    showFolder();
    showNamePreview();
    showSaveState();
    connect(&queue, &DownloadQueue::saveStateChanged, this, &QueueWindow::showSaveState);

    connect(m_pauseButton, &QPushButton::clicked, this, [this] { m_queue.pause(selectedIds()); });
    connect(m_resumeButton, &QPushButton::clicked, this, [this] { m_queue.resume(selectedIds()); });
    connect(m_retryButton, &QPushButton::clicked, this, [this] { m_queue.retry(selectedIds()); });
    connect(m_removeButton, &QPushButton::clicked, this, [this] { m_queue.remove(selectedIds()); });
    connect(m_openButton, &QPushButton::clicked, this, &QueueWindow::openFolder);
    connect(m_folderButton, &QPushButton::clicked, this, &QueueWindow::chooseFolder);
    connect(m_maxRunningBox, &QSpinBox::valueChanged, this, [this](int count) { m_queue.setMaxRunning(count); });
    connect(m_tagsBox, &QCheckBox::toggled, this, [this](bool on) { m_queue.setWritesTags(on); });
    connect(m_nameTemplateEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_queue.setNameTemplate(text);
        showNamePreview();
    });
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, &QueueWindow::updateButtons);
    connect(queue.model(), &QAbstractItemModel::dataChanged, this, &QueueWindow::updateButtons);
    connect(queue.model(), &QAbstractItemModel::rowsRemoved, this, &QueueWindow::updateButtons);
    connect(queue.model(), &QAbstractItemModel::modelReset, this, &QueueWindow::updateButtons);
    updateButtons();
}

QPushButton* QueueWindow::button(const QString& caption) const { return findChild<QPushButton*>(caption); }

QList<qint64> QueueWindow::selectedIds() const
{
    QList<qint64> ids;
    for (const QModelIndex& row : m_table->selectionModel()->selectedRows())
        ids << row.data(QueueModel::kTaskIdRole).toLongLong();
    return ids;
}

void QueueWindow::updateButtons()
{
    const QList<qint64> ids = selectedIds();
    const QueueModel& model = *m_queue.model();
    m_pauseButton->setEnabled(anyInState(model, ids, {TaskState::Waiting, TaskState::Running}));
    m_resumeButton->setEnabled(anyInState(model, ids, {TaskState::Paused}));
    m_retryButton->setEnabled(anyInState(model, ids, {TaskState::Failed}));
    m_removeButton->setEnabled(!ids.isEmpty());
}

void QueueWindow::openFolder()
{
    QString folder = m_queue.folder();
    const QList<qint64> ids = selectedIds();
    if (!ids.isEmpty())
        if (const QueueTask* task = m_queue.model()->task(ids.first()))
            folder = task->folder;
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void QueueWindow::chooseFolder()
{
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("选择保存歌曲的文件夹"), m_queue.folder());
    if (folder.isEmpty())
        return;
    if (!representableAsLocalText(folder)) {
        QMessageBox::warning(this, QStringLiteral("下载队列"),
                             QStringLiteral("这个文件夹的路径含有无法使用的字符，请选择另一个文件夹。"));
        return;
    }
    m_queue.setFolder(folder);
    showFolder();
}

void QueueWindow::showFolder() { m_folderLabel->setText(m_queue.folder()); }

// An example song as the list would show it, placed by the template being typed.
void QueueWindow::showNamePreview()
{
    const TemplateFields example{"赵一鸣 - 夜空中的星", "音乐小站", "2016-12-05 13:20"};
    m_namePreview->setText(QStringLiteral("预览：")
                           + QString::fromStdString(templatedPath(m_nameTemplateEdit->text().toStdString(), example, ".m4a")));
}

void QueueWindow::showSaveState()
{
    const QString problem = m_queue.saveProblem();
    m_saveStatus->setText(problem);
    m_saveStatus->setVisible(!problem.isEmpty());
}

}  // namespace tb::downloads::queue
