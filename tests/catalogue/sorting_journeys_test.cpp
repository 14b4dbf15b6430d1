// Sorting the song list the way a user does: clicks on the column headers delivered through
// the window system, against a page whose rows are in no order, then the player and the
// download window opened from the context menu on a row picked in the sorted list.

#include <gtest/gtest.h>

#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/song_list.h"
#include "catalogue_journey.h"
#include "downloads/queue/download_queue.h"
#include "downloads/queue/queue_model.h"
#include "downloads/window/download_window_widget.h"
#include "platform/config.h"
#include "platform/qt/user_settings.h"
#include "player/player_window_widget.h"
#include "support/user_input.h"
#include "text/charset.h"

namespace tb::catalogue {
namespace {

using namespace test_support;
using Titles = std::vector<std::string>;

constexpr int kTitleColumn = 2;
constexpr int kSizeColumn = 3;
constexpr int kUserColumn = 5;
constexpr int kDateColumn = 6;
constexpr int kKeyColumn = 7;
constexpr int kNewestKey = 172787;

struct ListedSong {
    const char* title;
    const char* size;
    const char* user;
    const char* date;
};

// The page's rows, in the site's order: sizes across units whose text order is not their
// value order, two of the same size, dates across years (one written with slashes, which
// as text would sort after the later time of that day), names mixing Chinese and Latin.
// The site gives the song in row i the key kNewestKey - i.
constexpr ListedSong kPage[] = {
    {"小苹果", "9.5 MB", "音乐小站", "2016-12-05 13:20"},      {"Beyond 海阔天空", "980 KB", "老唱片", "2009-03-01 08:00"},
    {"阿里山的姑娘", "1.1 GB", "k歌之王", "2016-01-02 00:00"}, {"love story", "10.2 MB", "MusicFan88", "2015-12-31 23:59"},
    {"中国话", "3.00 MB", "听歌的猫", "2012-07-15 18:30"},     {"爱情买卖", "3.00 MB", "清风徐来", "2010-06-01 12:00"},
    {"Zebra", "512 B", "夜雨听风", "2016/12/05 09:05"},
};

std::string pageFaults()
{
    std::string songs;
    for (const ListedSong& song : kPage)
        songs += std::string(songs.empty() ? "" : ",") + R"({"title": ")" + song.title + R"(", "size": ")" + song.size
                 + R"(", "user": ")" + song.user + R"(", "date": ")" + song.date + R"("})";
    return R"({"hostile": {"page": "listed_songs", "path": "/up/?u=", "songs": [)" + songs + "]}}";
}

int indexOnPage(const std::string& title)
{
    const auto found = std::find_if(std::begin(kPage), std::end(kPage), [&](const ListedSong& s) { return title == s.title; });
    return found == std::end(kPage) ? -1 : static_cast<int>(found - std::begin(kPage));
}

std::string keyOf(const std::string& title) { return std::to_string(kNewestKey - indexOnPage(title)); }

class SortingJourney : public CatalogueJourney {
protected:
    void SetUp() override
    {
        CatalogueJourney::SetUp();
        ASSERT_TRUE(m_site.setFaults(pageFaults()));
        click("获取");
        ASSERT_EQ(list()->topLevelItemCount(), static_cast<int>(std::size(kPage))) << "获取 did not list the page";
    }
    // The window keeps its sorting for the next start; every test starts from none.
    void TearDown() override
    {
        m_window.reset();
        QFile::remove(platform::qt::userSettings().fileName());
    }

    QTreeWidget* list() const { return m_window->songList(); }
    void pressKey(int key, Qt::KeyboardModifiers modifiers = {}) { pressKeyThroughWindow(m_window.get(), key, modifiers); }
    // A click on the row, as a user picks it.
    void pickRow(int row)
    {
        const QRect rect = list()->visualItemRect(list()->topLevelItem(row));
        clickThroughWindow(list()->viewport(), Qt::LeftButton, {}, rect.center());
    }
    void clickHeader(int column)
    {
        QHeaderView* header = list()->header();
        const QPoint middle(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
        clickThroughWindow(header->viewport(), Qt::LeftButton, {}, middle);
    }
    std::string cell(int row, int column) const { return text::localToUtf8(cellText(list(), row, column)); }
    // The titles of the rows, top to bottom; only those on show unless all is asked for.
    Titles titlesShown(bool all = false) const
    {
        Titles titles;
        for (int row = 0; row < list()->topLevelItemCount(); ++row)
            if (all || !list()->topLevelItem(row)->isHidden())
                titles.push_back(cell(row, kTitleColumn));
        return titles;
    }
    int rowOf(const std::string& title) const
    {
        const Titles titles = titlesShown(true);
        return static_cast<int>(std::find(titles.begin(), titles.end(), title) - titles.begin());
    }
    // Every row's cells still belong to one song of the page.
    void expectRowsWhole() const
    {
        for (int row = 0; row < list()->topLevelItemCount(); ++row) {
            const std::string title = cell(row, kTitleColumn);
            const int index = indexOnPage(title);
            ASSERT_GE(index, 0) << "row " << row << " holds " << title;
            EXPECT_EQ(cell(row, kSizeColumn), kPage[index].size) << title;
            EXPECT_EQ(cell(row, kUserColumn), kPage[index].user) << title;
            EXPECT_EQ(cell(row, kDateColumn), kPage[index].date) << title;
            EXPECT_EQ(cell(row, kKeyColumn), keyOf(title)) << title;
        }
    }
};

Titles reversed(Titles titles)
{
    std::reverse(titles.begin(), titles.end());
    return titles;
}

TEST_F(SortingJourney, EachHeaderSortsByTheColumnsValueAndAgainTheOtherWay)
{
    QHeaderView* header = list()->header();
    // Until a header is clicked the rows are the site's.
    EXPECT_EQ(header->sortIndicatorSection(), -1);
    Titles listed;
    for (const ListedSong& song : kPage)
        listed.push_back(song.title);
    EXPECT_EQ(titlesShown(), listed);

    struct Case {
        int column;
        Titles ascending;
        Titles descending;
    };
    // Names go by pinyin, then Latin names; the two songs of 3.00 MB keep the site's order
    // both ways.
    const Titles byName{"阿里山的姑娘", "爱情买卖", "小苹果", "中国话", "Beyond 海阔天空", "love story", "Zebra"};
    const Titles bySize{"Zebra", "Beyond 海阔天空", "中国话", "爱情买卖", "小苹果", "love story", "阿里山的姑娘"};
    const Titles bySizeDown{"阿里山的姑娘", "love story", "小苹果", "中国话", "爱情买卖", "Beyond 海阔天空", "Zebra"};
    // 老唱片 lao, 清风徐来 qing, 听歌的猫 ting, 夜雨听风 ye, 音乐小站 yin, then k歌之王, MusicFan88.
    const Titles byUser{"Beyond 海阔天空", "爱情买卖", "中国话", "Zebra", "小苹果", "阿里山的姑娘", "love story"};
    const Titles byDate{"Beyond 海阔天空", "爱情买卖", "中国话", "love story", "阿里山的姑娘", "Zebra", "小苹果"};
    const Case cases[] = {
        {kTitleColumn, byName, reversed(byName)},
        {kSizeColumn, bySize, bySizeDown},
        {kUserColumn, byUser, reversed(byUser)},
        {kDateColumn, byDate, reversed(byDate)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("column " + std::to_string(c.column));
        clickHeader(c.column);
        EXPECT_EQ(titlesShown(), c.ascending);
        EXPECT_EQ(header->sortIndicatorSection(), c.column);
        EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
        EXPECT_TRUE(header->isSortIndicatorShown());
        expectRowsWhole();

        clickHeader(c.column);
        EXPECT_EQ(titlesShown(), c.descending);
        EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
        expectRowsWhole();
    }
}

// The next page comes in sorted as the list was, each row whole: the fill writes its cells
// by row number while the rows stay where they were appended.
TEST_F(SortingJourney, ANewListingIsSortedLikeThePreviousOneWithEveryRowWhole)
{
    clickHeader(kSizeColumn);
    clickHeader(kSizeColumn);
    click("下一页");  // the same songs again
    ASSERT_EQ(list()->topLevelItemCount(), static_cast<int>(std::size(kPage)));
    EXPECT_EQ(titlesShown(), (Titles{"阿里山的姑娘", "love story", "小苹果", "中国话", "爱情买卖", "Beyond 海阔天空", "Zebra"}));
    expectRowsWhole();

    // The header's indicator is the sort the window keeps for the next start; setting it
    // sorts the rows at once.
    EXPECT_EQ(list()->header()->sortIndicatorSection(), kSizeColumn);
    EXPECT_EQ(list()->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    list()->header()->setSortIndicator(kDateColumn, Qt::AscendingOrder);
    EXPECT_EQ(titlesShown()[0], "Beyond 海阔天空");
    expectRowsWhole();
}

// The sort the user chose comes back at the next start: the indicator at once, the rows as soon
// as a page is listed.
TEST_F(SortingJourney, TheChosenSortComesBackAfterARestart)
{
    clickHeader(kDateColumn);
    clickHeader(kDateColumn);
    m_window->windowHandle()->close();  // as the title bar's button closes it
    m_window.reset();
    openWindow();

    EXPECT_EQ(list()->header()->sortIndicatorSection(), kDateColumn);
    EXPECT_EQ(list()->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    click("获取");
    EXPECT_EQ(titlesShown(), (Titles{"小苹果", "Zebra", "阿里山的姑娘", "love story", "中国话", "爱情买卖", "Beyond 海阔天空"}));
    expectRowsWhole();
}

// After sorting, the player (Return on the row) and the download window (the row's menu) get
// the song of the row the user picked, not the song listed at that row's number before.
TEST_F(SortingJourney, ThePlayerAndTheDownloadWindowGetTheRowPickedInTheSortedList)
{
    const std::string front = "http://" + m_site.hostPort();
    clickHeader(kSizeColumn);
    for (const std::string title : {"阿里山的姑娘", "Zebra", "中国话"}) {
        SCOPED_TRACE(title);
        const int row = rowOf(title);
        ASSERT_NE(row, indexOnPage(title)) << "the sort left this song where the site listed it";
        m_site.clearLog();

        QString played;
        bool requested = false;
        whenModalWindow<player::PlayerWindow>([&](player::PlayerWindow& window) {
            played = window.address().toString();
            const std::string request = "GET /up/" + keyOf(title) + " ";
            requested = QTest::qWaitFor(
                [&] {
                    const auto log = m_site.loggedRequests();
                    return std::any_of(log.begin(), log.end(), [&](const std::string& r) { return r.starts_with(request); });
                },
                20000);
            window.windowHandle()->close();  // what the title bar's button asks for
        });
        pickRow(row);
        pressKey(Qt::Key_Return);
        EXPECT_EQ(played.toStdString(), front + "/up/" + keyOf(title));
        EXPECT_TRUE(requested) << "the player did not ask the site for " << keyOf(title);
        EXPECT_EQ(selectedRow(list()), row);
        activateMainWindow();

        QString address;
        whenModalWindow<downloads::DownloadWindow>([&](downloads::DownloadWindow& window) {
            address = window.findChild<QLineEdit*>(QStringLiteral("编辑框1"))->text();
            pressKeyThroughWindow(&window, Qt::Key_Escape);
        });
        chooseFromContextMenu(list(), row, QStringLiteral("下载歌曲"));
        EXPECT_TRUE(
            address.endsWith(QString::fromStdString("/" + percentEncodedEveryByte(title) + platform::config::fileSuffix())))
            << address.toStdString();
        activateMainWindow();
    }
}

// The filter field (Ctrl+F) narrows the sorted list as the user types, over every column on
// show, whatever the case and width of what is typed; the rows it hides stay out of Ctrl+A and
// of the queue, and a new listing is filtered and sorted the same way.
TEST_F(SortingJourney, TheFilterNarrowsTheSortedRowsAndOnlyTheRowsOnShowAreQueued)
{
    clickHeader(kSizeColumn);
    pressKey(Qt::Key_F, Qt::ControlModifier);
    QLineEdit* filter = m_window->filterBox();
    ASSERT_TRUE(filter->isVisible());

    struct Case {
        const char* typed;
        Titles shown;
    };
    const Case cases[] = {
        {"ＬＯＶＥ", {"love story"}},  // full-width capitals
        {"beyond 海", {"Beyond 海阔天空"}},
        {"３.００ ｍｂ", {"中国话", "爱情买卖"}},       // the size column
        {"ｋ歌", {"阿里山的姑娘"}},                     // the uploader's column
        {"2016", {"Zebra", "小苹果", "阿里山的姑娘"}},  // dates, in size order
        {"172787", {}},                                 // the hidden key column is not searched
        {"", {"Zebra", "Beyond 海阔天空", "中国话", "爱情买卖", "小苹果", "love story", "阿里山的姑娘"}},
    };
    for (const Case& c : cases) {
        typeThroughWindow(filter, QString::fromUtf8(c.typed));
        EXPECT_EQ(titlesShown(), c.shown) << c.typed;
    }

    typeThroughWindow(filter, QStringLiteral("2016"));
    click("下一页");
    EXPECT_EQ(titlesShown(), (Titles{"Zebra", "小苹果", "阿里山的姑娘"})) << "after a new listing";

    pickRow(rowOf("小苹果"));
    pressKey(Qt::Key_A, Qt::ControlModifier);
    downloads::queue::QueueModel* queue = m_window->downloadQueue()->model();
    const std::size_t before = queue->tasks().size();
    pressKey(Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
    // The queue stores the songs on its disk thread and lists them when that is done, all
    // in one go.
    EXPECT_TRUE(QTest::qWaitFor([&] { return queue->tasks().size() > before; }, 10000)) << "nothing was queued";
    Titles queued;
    for (std::size_t task = before; task < queue->tasks().size(); ++task)
        queued.push_back(queue->tasks()[task].songName.toStdString());
    EXPECT_EQ(queued, (Titles{"Zebra", "小苹果", "阿里山的姑娘"}));
}

}  // namespace
}  // namespace tb::catalogue
