#pragma once
// The download window's widget, reachable by tests. The window
// fetches one song file into a chosen folder through the shared download engine and shows
// size, speed, done size and percentage once a second while the file arrives.

#include <QDialog>
#include <QPointer>
#include <QUrl>
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "downloads/engine/download_engine.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTimer;

namespace tb::downloads {

// Test seams. The folder chooser returns the chosen folder, or an empty text when cancelled;
// the desktop opener hands an address to the desktop. An empty function restores the default
// (the platform's folder dialog, QDesktopServices::openUrl).
using FolderChooser = std::function<QString(QWidget* parent, const QString& title)>;
using DesktopOpener = std::function<void(const QUrl& address)>;
void setFolderChooser(FolderChooser chooser);
void setDesktopOpener(DesktopOpener opener);

// The text after the last "/" of the address, or the whole address without one.
std::string fileNameOf(const std::string& address);
// The progress bar's position: (done / size) * 100 in double, truncated; 0 when not finite.
std::int64_t progressPosition(std::int64_t doneBytes, double reportedSize);
// The box text that ends a task: "完毕" for a complete file, else "下载失败" with the reason.
std::string taskEndMessage(int outcome);

class DownloadWindow : public QDialog {
    Q_OBJECT
public:
    static constexpr int kStatusParts = 4;

    DownloadWindow(QWidget* parent, const std::string& songName);
    ~DownloadWindow() override;

    // The download window open now, which the engine's events act on; null when none is.
    // User-interface thread only.
    static DownloadWindow* current();

    QString statusPart(int index) const;
    // The position as last written, which may exceed the bar's maximum of 100.
    std::int64_t progress() const { return m_position; }
    bool timerRunning() const;

    // Window changes made for the engine's events (user-interface thread).
    void showTotalSize(double bytes);
    void finishDownload();

private:
    void buildLayout();
    void chooseFolder();
    void startDownload();
    void refreshProgress();
    void openSaved();
    void setPart(int index, const std::string& localText);
    void setPosition(std::int64_t position);

    QLabel* m_addressCaption = nullptr;
    QLineEdit* m_addressBox = nullptr;
    QLabel* m_folderCaption = nullptr;
    QLineEdit* m_folderBox = nullptr;
    QPushButton* m_chooseButton = nullptr;
    QPushButton* m_downloadButton = nullptr;
    QPushButton* m_openButton = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QStatusBar* m_statusBar = nullptr;
    std::array<QLabel*, kStatusParts> m_parts{};
    QTimer* m_timer = nullptr;
    std::int64_t m_position = 0;
};

}  // namespace tb::downloads
