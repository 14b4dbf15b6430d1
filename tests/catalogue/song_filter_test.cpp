// Which rows the filter leaves on show, and that hidden rows are never the ones acted on.

#include <gtest/gtest.h>

#include <QTreeWidget>
#include <string>
#include <vector>

#include "catalogue/song_filter.h"
#include "catalogue/song_list.h"
#include "text/charset.h"

namespace tb::catalogue {
namespace {

struct Row {
    const char* title;  // column 2
    const char* size;   // column 3
    const char* user;   // column 5
    const char* key;    // column 7, hidden as in the main window
};
constexpr Row kRows[] = {
    {"Love Story", "3.00 MB", "音乐小站", "172787"},
    {"ABC 小苹果", "980 KB", "老唱片", "172786"},
    {"海阔天空", "1.1 GB", "MusicFan88", "172785"},
    {"１２３木头人", "3.00 MB", "ｋ歌之王", "172784"},
};

class SongFilter : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_list.setColumnCount(kSongListColumns);
        m_list.setSelectionMode(QAbstractItemView::ExtendedSelection);
        for (const int hidden : {0, 1, 4, 6, 7})
            m_list.setColumnHidden(hidden, true);
        for (const Row& row : kRows) {
            const int at = appendRow(&m_list);
            setCellText(&m_list, at, 2, text::utf8ToLocal(row.title));
            setCellText(&m_list, at, 3, text::utf8ToLocal(row.size));
            setCellText(&m_list, at, 5, text::utf8ToLocal(row.user));
            setCellText(&m_list, at, 7, row.key);
        }
    }
    std::vector<std::string> shownTitles() const
    {
        std::vector<std::string> titles;
        for (int row = 0; row < m_list.topLevelItemCount(); ++row)
            if (!m_list.topLevelItem(row)->isHidden())
                titles.push_back(text::localToUtf8(cellText(&m_list, row, 2)));
        return titles;
    }

    QTreeWidget m_list;
};

TEST_F(SongFilter, ShowsTheRowsWhoseVisibleCellsHoldTheTextWhateverItsCaseAndWidth)
{
    struct Case {
        const char* typed;
        std::vector<std::string> shown;
    };
    const std::vector<std::string> all{"Love Story", "ABC 小苹果", "海阔天空", "１２３木头人"};
    const Case cases[] = {
        {"", all},
        {"love", {"Love Story"}},
        {"ｌｏｖｅ", {"Love Story"}},  // full-width letters find half-width ones
        {"ＡＢＣ", {"ABC 小苹果"}},
        {"abc　小", {"ABC 小苹果"}},  // the ideographic space is a space
        {"123", {"１２３木头人"}},    // and half-width digits find full-width ones
        {"K歌", {"１２３木头人"}},    // the uploader's column counts too
        {"3.00", {"Love Story", "１２３木头人"}},
        {"gb", {"海阔天空"}},
        {"17278", {}},  // the hidden key column does not
        {"天空 ", {}},
        {"小苹果x", {}},
    };
    for (const Case& c : cases) {
        showRowsMatching(&m_list, QString::fromUtf8(c.typed));
        EXPECT_EQ(shownTitles(), c.shown) << c.typed;
    }
}

TEST_F(SongFilter, HiddenRowsAreDeselectedAndNeverActedOn)
{
    for (int row = 0; row < m_list.topLevelItemCount(); ++row)
        m_list.topLevelItem(row)->setSelected(true);
    m_list.setCurrentItem(m_list.topLevelItem(2), 0, QItemSelectionModel::NoUpdate);

    showRowsMatching(&m_list, QStringLiteral("3.00"));
    EXPECT_FALSE(m_list.topLevelItem(1)->isSelected());
    EXPECT_FALSE(m_list.topLevelItem(2)->isSelected());
    EXPECT_EQ(selectedRows(&m_list), (std::vector<int>{0, 3}));
    EXPECT_EQ(selectedRow(&m_list), 0);  // the current row is hidden: the first selected on show

    // Selecting a range of rows (Ctrl+A) takes in the hidden rows inside it; they still do
    // not count.
    m_list.topLevelItem(1)->setSelected(true);
    m_list.topLevelItem(2)->setSelected(true);
    EXPECT_EQ(selectedRows(&m_list), (std::vector<int>{0, 3}));
    EXPECT_EQ(selectedRow(&m_list), 0);

    showRowsMatching(&m_list, QString());
    EXPECT_EQ(shownTitles().size(), std::size(kRows));
    EXPECT_EQ(selectedRow(&m_list), 2);
}

}  // namespace
}  // namespace tb::catalogue
