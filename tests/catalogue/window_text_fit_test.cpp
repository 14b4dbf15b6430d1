// No text cut off at the scale this process runs at (QT_SCALE_FACTOR, set per run by
// tests/catalogue/CMakeLists.txt): the main window after 获取, with and without its filter
// field open, and the player and download windows opened from its context menu, all in the
// program's skin. Every caption of a label or button and every column title must fit the
// area the style leaves for it, and a line of typing must fit the height of each edit box. A
// button with an icon only must have one that draws (a desktop icon theme is not always
// there). A picture of each window is saved beside the test for a look by eye.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QTest>
#include <QTextDocument>
#include <QTreeWidget>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/main_window.h"
#include "catalogue_journey.h"
#include "downloads/window/download_window_widget.h"
#include "player/player_window_widget.h"
#include "shell/skin.h"
#include "support/user_input.h"

namespace tb::catalogue {
namespace {

using namespace test_support;

// Where a control's text would be drawn and the area its style leaves for it, which the
// painter clips the text to, in logical pixels. Across, the text's advance must fit; up and
// down, its ink: a line's descent below "..." is empty, the strokes of 下 are not.
struct Fit {
    int advance = 0;
    QRect ink;  // the glyphs' tight bounds as laid out in area
    QRect area;

    bool fits() const { return advance <= area.width() && ink.top() >= area.top() && ink.bottom() <= area.bottom(); }
};

Fit fitIn(const QFontMetrics& metrics, const QString& text, const QRect& area, Qt::Alignment alignment)
{
    const int lineHeight = metrics.ascent() + metrics.descent();
    int top = area.top() + (area.height() - lineHeight) / 2;
    if (alignment & Qt::AlignTop)
        top = area.top();
    else if (alignment & Qt::AlignBottom)
        top = area.bottom() + 1 - lineHeight;
    const QRect ink = metrics.tightBoundingRect(text).translated(area.left(), top + metrics.ascent());
    return Fit{metrics.size(Qt::TextShowMnemonic, text).width(), ink, area};
}

QString plainText(const QString& text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

std::optional<Fit> labelFit(const QLabel& label)
{
    const QString text = plainText(label.text());
    if (text.isEmpty())
        return std::nullopt;
    const int margin = label.margin();
    QRect area = label.contentsRect().adjusted(margin, margin, -margin, -margin);
    if (label.indent() > 0)
        area.adjust(label.indent(), 0, 0, 0);
    return fitIn(label.fontMetrics(), text, area, label.alignment());
}

std::optional<Fit> buttonFit(const QAbstractButton& button)
{
    if (button.text().isEmpty())
        return std::nullopt;
    QStyleOptionButton option;
    option.initFrom(&button);
    option.text = button.text();
    const bool checkBox = qobject_cast<const QCheckBox*>(&button) != nullptr;
    const QRect area =
        button.style()->subElementRect(checkBox ? QStyle::SE_CheckBoxContents : QStyle::SE_PushButtonContents, &option, &button);
    return fitIn(button.fontMetrics(), button.text(), area, Qt::AlignVCenter);
}

// An edit box's text scrolls sideways, so only a typed line's height is asked: Chinese, a
// capital with an accent and letters with descenders.
std::optional<Fit> editFit(const QLineEdit& edit)
{
    QStyleOptionFrame option;
    option.initFrom(&edit);
    option.rect = edit.rect();
    option.lineWidth = edit.hasFrame() ? edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &edit) : 0;
    const QRect area =
        edit.style()->subElementRect(QStyle::SE_LineEditContents, &option, &edit).marginsRemoved(edit.textMargins());
    Fit fit = fitIn(edit.fontMetrics(), QStringLiteral("歌曲Ágjy"), area, Qt::AlignVCenter);
    fit.advance = 0;
    return fit;
}

std::string figures(const Fit& fit)
{
    return "needs " + std::to_string(fit.advance) + " across and rows " + std::to_string(fit.ink.top()) + ".."
           + std::to_string(fit.ink.bottom()) + ", has " + std::to_string(fit.area.width()) + " across and rows "
           + std::to_string(fit.area.top()) + ".." + std::to_string(fit.area.bottom());
}

// The list's column titles: each shown section as wide as its title, padding and sort mark
// ask for.
void addCutHeaderSections(const QHeaderView& header, std::vector<std::string>& cut)
{
    for (int section = 0; section < header.count(); ++section) {
        if (header.isSectionHidden(section))
            continue;
        const int needed = header.sectionSizeHint(section);
        if (needed > header.sectionSize(section))
            cut.push_back("column title " + header.model()->headerData(section, header.orientation()).toString().toStdString()
                          + ": needs " + std::to_string(needed) + " across, has " + std::to_string(header.sectionSize(section)));
    }
}

// Each shown control whose text does not fit, with the figures, or that shows nothing.
std::vector<std::string> unreadableControls(QWidget& window)
{
    std::vector<std::string> cut;
    for (QWidget* control : window.findChildren<QWidget*>()) {
        if (!control->isVisibleTo(&window))
            continue;
        if (auto* header = qobject_cast<QHeaderView*>(control))
            addCutHeaderSections(*header, cut);
        std::optional<Fit> fit;
        if (auto* label = qobject_cast<QLabel*>(control))
            fit = labelFit(*label);
        else if (auto* button = qobject_cast<QAbstractButton*>(control))
            fit = buttonFit(*button);
        else if (auto* edit = qobject_cast<QLineEdit*>(control))
            fit = editFit(*edit);
        if (auto* button = qobject_cast<QAbstractButton*>(control);
            button && button->text().isEmpty() && button->icon().pixmap(button->iconSize()).isNull())
            cut.push_back(std::string(control->metaObject()->className()) + " " + control->objectName().toStdString()
                          + " has neither text nor an icon to draw");
        if (fit && !fit->fits())
            cut.push_back(std::string(control->metaObject()->className()) + " " + control->objectName().toStdString() + " ("
                          + std::to_string(control->width()) + "x" + std::to_string(control->height()) + "): " + figures(*fit));
    }
    return cut;
}

QString scaleName()
{
    const QByteArray factor = qgetenv("QT_SCALE_FACTOR");
    return factor.isEmpty() ? QStringLiteral("1") : QString::fromLatin1(factor);
}

void saveScreenshot(QWidget& window, const char* name)
{
    QTest::qWait(200);  // the last paint lands
    const QString path = QDir::current().filePath(QStringLiteral("%1-%2x.png").arg(QLatin1String(name), scaleName()));
    EXPECT_TRUE(window.grab().save(path)) << path.toStdString();
}

class WindowTextFit : public CatalogueJourney {
protected:
    void SetUp() override
    {
        CatalogueJourney::SetUp();
        // The program hands the main window the skin step as its creation handler.
        openWindow(&shell::applySkin);
        ASSERT_FALSE(qApp->styleSheet().isEmpty()) << "the skin was not attached";
        fetchFirstPage();
    }
};

TEST_F(WindowTextFit, NoWindowCutsItsText)
{
    struct WindowCase {
        const char* window;
        std::function<bool(const std::function<void(QWidget&)>&)> open;
    };
    const WindowCase windows[] = {
        {"main-window",
         [&](const std::function<void(QWidget&)>& inWindow) {
             inWindow(*m_window);
             return true;
         }},
        {"main-window-filtering",
         [&](const std::function<void(QWidget&)>& inWindow) {
             auto* filter = m_window->findChild<QLineEdit*>(QStringLiteral("筛选框"));
             // The keyboard goes to the window, as a window manager (Xvfb has none) sees to.
             m_window->activateWindow();
             EXPECT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
             pressKeyThroughWindow(m_window.get(), Qt::Key_F, Qt::ControlModifier);
             const bool shown = filter && QTest::qWaitFor([&] { return filter->isVisible(); }, 30000);
             if (shown) {
                 typeThroughWindow(filter, QStringLiteral("晴天"));
                 inWindow(*m_window);
                 pressKeyThroughWindow(filter, Qt::Key_Escape);
             }
             return shown;
         }},
        {"player-window",
         [&](const std::function<void(QWidget&)>& inWindow) {
             return inModalWindow<player::PlayerWindow>("播放歌曲", inWindow);
         }},
        {"download-window",
         [&](const std::function<void(QWidget&)>& inWindow) {
             return inModalWindow<downloads::DownloadWindow>("下载歌曲", inWindow);
         }},
    };
    for (const WindowCase& windowCase : windows) {
        SCOPED_TRACE(windowCase.window);
        EXPECT_TRUE(windowCase.open([&](QWidget& window) {
            saveScreenshot(window, windowCase.window);
            for (const std::string& control : unreadableControls(window))
                ADD_FAILURE() << "at " << scaleName().toStdString() << "x " << control;
        }));
    }
}

}  // namespace
}  // namespace tb::catalogue
