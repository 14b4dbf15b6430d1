#pragma once
// The window "下载队列": the queue's tasks with name, size, progress, speed and state, the
// buttons 暂停, 继续, 重试, 删除 and 打开文件夹 for the selected tasks, the folder songs are
// saved into, how many download at once and how fast they may all go together (限速). Not modal; one per main window, hidden when
// closed and shown again as it was. Delete and Space in the table act as 删除 and 暂停/继续,
// Escape hides the window; its place, size and columns are kept for the next run.

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableView;

namespace tb::downloads::queue {

class DownloadQueue;

class QueueWindow : public QWidget {
    Q_OBJECT
public:
    QueueWindow(DownloadQueue& queue, QWidget* parent);
    ~QueueWindow() override;

    QTableView* taskTable() const { return m_table; }
    QPushButton* button(const QString& caption) const;

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void addShortcuts();
    void orderTabStops();
    void describeControls();
    QList<qint64> selectedIds() const;
    void pauseOrResume();
    void updateButtons();
    void openFolder();
    void chooseFolder();
    void showFolder();
    void showSaveState();
    void showNamePreview();

    DownloadQueue& m_queue;
    QTableView* m_table = nullptr;
    QPushButton* m_pauseButton = nullptr;
    QPushButton* m_resumeButton = nullptr;
    QPushButton* m_retryButton = nullptr;
    QPushButton* m_removeButton = nullptr;
    QPushButton* m_openButton = nullptr;
    QLabel* m_folderLabel = nullptr;
    QPushButton* m_folderButton = nullptr;
    QSpinBox* m_maxRunningBox = nullptr;
    QSpinBox* m_limitBox = nullptr;
    QCheckBox* m_tagsBox = nullptr;
    QLineEdit* m_nameTemplateEdit = nullptr;
    QLabel* m_nameTemplateNotice = nullptr;
    QLabel* m_namePreview = nullptr;
    QLabel* m_saveStatus = nullptr;
};

}  // namespace tb::downloads::queue
