#include "downloads/window/download_window.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

#include "catalogue/site_addresses.h"
#include "downloads/engine/outcome_reason.h"
#include "downloads/window/download_window_widget.h"
#include "platform/qt/accessible_text.h"
#include "platform/qt/local_text.h"
#include "shell/shared_state.h"
#include "text/charset.h"
#include "text/text_primitives.h"

namespace tb::downloads {
namespace {

using platform::qt::fromLocal;
using platform::qt::toLocal;

// The layout gives the outer rectangle 354 x 187 at 50, 50; the client area is that less
// the classic window frame (3 px borders and the caption bar), which the status bar fills
// to its bottom edge.
constexpr QRect kWindowClient{50, 50, 348, 155};
constexpr int kTickMs = 1000;
constexpr std::array<int, DownloadWindow::kStatusParts> kPartWidths{90, 90, 90, 84};

// The captions beside the edit boxes are not tied to them for assistive technology, and "..."
// and the figures in the status bar say nothing when read out alone.
constexpr std::array kAccessibleTexts{
    platform::qt::AccessibleText{"编辑框1", "歌曲地址", "要下载的歌曲文件的网址"},
    platform::qt::AccessibleText{"编辑框2", "保存位置", "歌曲保存到的文件夹，用右边的按钮选择"},
    platform::qt::AccessibleText{"按钮1", "选择保存位置", "选择歌曲要保存到的文件夹"},
    platform::qt::AccessibleText{"按钮2", "下载", "开始下载这首歌曲"},
    platform::qt::AccessibleText{"按钮3", "打开运行", "用桌面上默认的程序打开下载好的歌曲"},
    platform::qt::AccessibleText{"进度条1", "下载进度", "这首歌曲已经下载的百分比"},
    platform::qt::AccessibleText{"状态条1", "下载状态", "文件大小、下载速度、已下载的大小和百分比"},
};
constexpr std::array<const char*, DownloadWindow::kStatusParts> kPartNames{"文件大小", "下载速度", "已下载", "完成百分比"};

FolderChooser folderChooser;
DesktopOpener desktopOpener;
// Only the user-interface thread touches them.
QPointer<DownloadWindow> openWindow;
QPointer<DownloadWindow> taskWindow;  // the window whose 下载 started the engine's task

QString chooseFolderWithDialog(QWidget* parent, const QString& title)
{
    return QFileDialog::getExistingDirectory(parent, title, QString(), QFileDialog::ShowDirsOnly);
}

void openOnDesktop(const QUrl& address)
{
    if (desktopOpener)
        desktopOpener(address);
    else
        QDesktopServices::openUrl(address);
}

std::string local(const char* utf8) { return text::utf8ToLocal(utf8); }

// Kilobytes with two decimals, as the status parts show sizes and speed.
std::string kilobytes(double bytes) { return text::toText(text::roundTo(bytes / 1024, 2)); }

// Runs change on the user-interface thread against the window that started the task; once
// that window is closed, the change has nothing to act on. A window opened later is never
// given another task's figures.
void postToWindow(QPointer<DownloadWindow> window, std::function<void(DownloadWindow&)> change)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(
        app,
        [window = std::move(window), change = std::move(change)] {
            if (window)
                change(*window);
        },
        Qt::QueuedConnection);
}

// The engine's events for a task started by one window: the window changes they make go to
// that window only, and to none once it is closed.
class WindowTaskListener : public EngineEventListener {
public:
    explicit WindowTaskListener(QPointer<DownloadWindow> window) : m_window(std::move(window)) {}

    bool carryOnBesideExistingFile(std::int64_t, std::int64_t) override
    {
        const bool carryOn = text::messageBox(local("文件已存在,继续下载吗?"), text::kStyleYesNo) == text::kResultYes;
        m_declinedOverwrite.store(!carryOn);
        return carryOn;
    }

    void sizeKnown(std::int64_t totalBytes, const std::string&) override
    {
        const double size = static_cast<double>(totalBytes);
        shell::sharedState().reportedSize.store(size);
        postToWindow(m_window, [size](DownloadWindow& shown) { shown.showTotalSize(size); });
    }

    void ended(int outcome, std::int64_t, const std::string&) override
    {
        // A failure gets the warning icon; the engine thread waits here until the box is closed.
        const bool cancelled = outcome == kOutcomeGivenUp && m_declinedOverwrite.exchange(false);
        if (cancelled)
            text::messageBox(local("已取消下载"), text::kStyleInformation);
        else
            text::messageBox(taskEndMessage(outcome),
                             outcome == kOutcomeComplete ? text::kStyleInformation : text::kStyleWarning);
        postToWindow(m_window, [](DownloadWindow& shown) { shown.finishDownload(); });
    }

private:
    const QPointer<DownloadWindow> m_window;
    // Set when the user answered 否 to the file-exists question, so the end is told as the
    // user's own choice rather than as a failure. Written by the connection's thread that
    // asks, read by the task's thread that reports the end.
    std::atomic<bool> m_declinedOverwrite{false};
};

}  // namespace

void setFolderChooser(FolderChooser chooser) { folderChooser = std::move(chooser); }
void setDesktopOpener(DesktopOpener opener) { desktopOpener = std::move(opener); }

std::string fileNameOf(const std::string& address)
{
    const int slash = text::findTextReverse(address, "/");
    return text::rightText(address, text::textLength(address) - slash);
}

std::int64_t progressPosition(std::int64_t doneBytes, double reportedSize)
{
    // The quotient first, then the product: 29 of 100 bytes gives 28.999999999999996.
    const double percent = (static_cast<double>(doneBytes) / reportedSize) * 100;
    return std::isfinite(percent) ? text::toInteger(percent) : 0;
}

std::string taskEndMessage(int outcome)
{
    if (outcome == kOutcomeComplete)
        return local("完毕");
    const std::string_view reason = outcomeReason(outcome);
    if (reason.empty())
        return local("下载失败");
    return local("下载失败：") + text::utf8ToLocal(std::string(reason));
}

DownloadWindow::DownloadWindow(QWidget* parent, const std::string& songName) : QDialog(parent)
{
    buildLayout();
    m_addressBox->setText(fromLocal(catalogue::songFileAddress(songName)));
    m_addressBox->setCursorPosition(0);  // show the address from its start
    openWindow = this;
}

DownloadWindow::~DownloadWindow() = default;

DownloadWindow* DownloadWindow::current() { return openWindow.data(); }

void DownloadWindow::buildLayout()
{
    setWindowTitle(QStringLiteral("下载歌曲"));
    setGeometry(kWindowClient);
    setFixedSize(kWindowClient.size());

    const auto place = [this](QWidget* widget, const char* name, QRect geometry) {
        widget->setParent(this);
        widget->setObjectName(QString::fromUtf8(name));
        widget->setGeometry(geometry);
    };
    m_addressCaption = new QLabel(QStringLiteral("URL"));
    place(m_addressCaption, "标签1", {0, 16, 56, 20});
    m_addressCaption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_addressBox = new QLineEdit;
    place(m_addressBox, "编辑框1", {64, 16, 264, 20});
    m_folderCaption = new QLabel(QStringLiteral("保存位置"));
    place(m_folderCaption, "标签2", {8, 48, 56, 20});
    m_folderBox = new QLineEdit;
    place(m_folderBox, "编辑框2", {64, 48, 232, 20});
    m_chooseButton = new QPushButton(QStringLiteral("..."));
    place(m_chooseButton, "按钮1", {296, 48, 32, 20});
    m_downloadButton = new QPushButton(QStringLiteral("下载"));
    place(m_downloadButton, "按钮2", {61, 83, 80, 32});
    m_openButton = new QPushButton(QStringLiteral("打开运行"));
    place(m_openButton, "按钮3", {213, 83, 80, 32});
    m_progressBar = new QProgressBar;
    place(m_progressBar, "进度条1", {0, 128, 354, 10});
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);
    m_progressBar->setTextVisible(false);
    m_statusBar = new QStatusBar;
    place(m_statusBar, "状态条1", {0, 135, 348, 20});
    m_statusBar->setSizeGripEnabled(false);
    for (int index = 0; index < kStatusParts; ++index) {
        m_parts[index] = new QLabel(m_statusBar);
        m_parts[index]->setFixedWidth(kPartWidths[index]);
        m_parts[index]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        m_statusBar->addWidget(m_parts[index]);
        m_parts[index]->setAccessibleName(QString::fromUtf8(kPartNames[index]));
    }
    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("时钟1"));

    // Enter in an edit box must not close the dialog through a default button.
    for (QPushButton* button : {m_chooseButton, m_downloadButton, m_openButton})
        button->setAutoDefault(false);
    platform::qt::describeControls(*this, kAccessibleTexts);
    connect(m_chooseButton, &QPushButton::clicked, this, &DownloadWindow::chooseFolder);
    connect(m_downloadButton, &QPushButton::clicked, this, &DownloadWindow::startDownload);
    connect(m_openButton, &QPushButton::clicked, this, &DownloadWindow::openSaved);
    connect(m_timer, &QTimer::timeout, this, &DownloadWindow::refreshProgress);
}

QString DownloadWindow::statusPart(int index) const { return m_parts.at(index)->text(); }

bool DownloadWindow::timerRunning() const { return m_timer->isActive(); }

void DownloadWindow::chooseFolder()
{
    const std::string address = toLocal(m_addressBox->text());
    if (address.empty()) {
        text::messageBox(local("请输入网址"), text::kStyleOk);
        return;
    }
    const std::string fileName = fileNameOf(address);
    const QString title = QStringLiteral("选择要保存到的文件夹");
    const QString folder = folderChooser ? folderChooser(this, title) : chooseFolderWithDialog(this, title);
    if (folder.isEmpty())
        return;
    m_folderBox->setText(folder);
    shell::sharedState().savePath = toLocal(folder) + "/" + fileName;
}

void DownloadWindow::startDownload()
{
    if (m_folderBox->text().isEmpty()) {
        text::messageBox(local("请选择保存位置!"), text::kStyleOk);
        return;
    }
    shell::SharedState& state = shell::sharedState();
    // One download at a time, and a closed window's download goes on: while another window's
    // song is still coming in, this window starts nothing and shows none of its figures.
    if (busy(state.downloader) && taskWindow != this) {
        text::messageBox(local("另一首歌曲正在下载，请等它完成"), text::kStyleWarning);
        return;
    }
    TaskParam& task = state.taskSettings;
    applyDownloadStartValues(task);
    task.eventCallback = callbackFor(std::make_shared<WindowTaskListener>(QPointer<DownloadWindow>(this)));
    // Setting the period it already runs with leaves a running timer alone.
    if (!m_timer->isActive() || m_timer->interval() != kTickMs)
        m_timer->start(kTickMs);
    task.url = toLocal(m_addressBox->text());
    task.localPath = state.savePath;
    // Refused while this window's own task still runs: the timer then goes on showing it.
    if (addTask(state.downloader, task))
        taskWindow = this;
}

void DownloadWindow::refreshProgress()
{
    shell::SharedState& state = shell::sharedState();
    setPart(1, kilobytes(static_cast<double>(takeSpeed(state.downloader))) + local("kb/秒"));
    setPosition(progressPosition(doneLength(state.downloader), state.reportedSize.load()));
    setPart(2, kilobytes(static_cast<double>(doneLength(state.downloader))) + local("KB"));
    setPart(3, text::toText(m_position) + "%");
}

void DownloadWindow::showTotalSize(double bytes) { setPart(0, kilobytes(bytes) + local("KB")); }

void DownloadWindow::finishDownload()
{
    m_timer->stop();
    for (int index = 0; index < kStatusParts; ++index)
        setPart(index, {});
    setPosition(0);
}

void DownloadWindow::openSaved()
{
    // The saved file is handed to the desktop's default application for its type; a
    // downloaded file is never run as a program.
    openOnDesktop(QUrl::fromLocalFile(m_folderBox->text()));
    openOnDesktop(QUrl::fromLocalFile(fromLocal(shell::sharedState().savePath)));
}

void DownloadWindow::setPart(int index, const std::string& localText) { m_parts.at(index)->setText(fromLocal(localText)); }

void DownloadWindow::setPosition(std::int64_t position)
{
    // The bar draws a position above its maximum as full but keeps the number for part 3.
    m_position = position;
    m_progressBar->setValue(static_cast<int>(std::clamp<std::int64_t>(position, 0, 100)));
}

void openDownloadWindow(QWidget* parent, const std::string& songName)
{
    DownloadWindow window(parent, songName);
    window.exec();
}

}  // namespace tb::downloads
