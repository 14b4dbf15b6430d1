/*
 * Tests keyword search: 搜索 asks the site for /inc/so.asp with the keyword percent-encoded byte by
 * byte, switches the list to mode 2 with changed column titles, and keeps the paging state. Each
 * result link on the page becomes a row, split into its key, the text before the red part, the red
 * part, and the text after it. The next 获取 brings back the catalogue's titles and mode 1.
 */
#include <QLineEdit>
#include <QPushButton>

#include "catalogue_test_support.h"

namespace tb::catalogue {
namespace {

using Targets = std::vector<std::string>;
using KeywordSearch = CatalogueWindowTest;

TEST_F(KeywordSearch, SendsTheKeywordEncodedAndListsNothingWhenNothingIsFound)
{
    // Every byte is encoded, letters included: "abc" becomes %61%62%63 and a space %20; an empty
    // keyword still sends "k=". None of these finds anything.
    const std::pair<const char*, const char*> cases[] = {
        {"abc", "/inc/so.asp?k=%61%62%63"},
        {"", "/inc/so.asp?k="},
        {"a b", "/inc/so.asp?k=%61%20%62"},
    };
    for (const auto& [keyword, target] : cases) {
        SCOPED_TRACE(keyword);
        window().keywordBox()->setText(QString::fromUtf8(keyword));
        click("搜索");
        EXPECT_EQ(takeRequestedTargets(), Targets{target});
        EXPECT_EQ(rowCount(), 0);
        EXPECT_EQ(listMode(), 2);
        // In mode 2 column 3 is titled 搜索内容, and columns 5 and 6 have no title.
        EXPECT_EQ(columnTitle(3), QStringLiteral("搜索内容"));
        EXPECT_EQ(columnTitle(5), QString());
        EXPECT_EQ(columnTitle(6), QString());
    }
}

TEST_F(KeywordSearch, ListsTheFoundSongsAndLeavesThePagingAsItWas)
{
    click("获取");
    takeRequestedTargets();

    window().keywordBox()->setText(QStringLiteral("晴天"));
    click("搜索");

    EXPECT_EQ(takeRequestedTargets(), Targets{"/inc/so.asp?k=%E6%99%B4%E5%A4%A9"});
    // Of the site's results, only links with a red part become rows.
    ASSERT_EQ(rowCount(), 40);  // the site's limit; the suggestion without a red part is left out
    EXPECT_EQ(cell(0, 2).substr(cell(0, 2).size() - 3), " - ");
    EXPECT_EQ(cell(0, 3), "晴天");
    EXPECT_EQ(cell(0, 4), "日");  // "日记" without its last character
    EXPECT_FALSE(cell(0, 7).empty());
    for (int column : {0, 1, 5, 6})
        EXPECT_EQ(cell(0, column), "") << column;
    EXPECT_EQ(listMode(), 2);
    // The search leaves page 1 current and 上一页 on show.
    EXPECT_EQ(currentPage(), 1);
    EXPECT_TRUE(button("按钮4")->isVisible());

    // The next fetch restores the catalogue's titles and mode.
    click("获取");
    // The next 获取 brings back the catalogue's column titles and mode 1.
    EXPECT_EQ(columnTitle(3), QStringLiteral("文件大小"));
    EXPECT_EQ(columnTitle(5), QStringLiteral("用户名称"));
    EXPECT_EQ(columnTitle(6), QStringLiteral("发布时间"));
    EXPECT_EQ(listMode(), 1);
}

TEST_F(KeywordSearch, CutsEachResultLinkIntoItsColumns)
{
    // The page holds three links; the colour is matched as both ff0000 and FF0000, and the link
    // with no font tag yields no row.
    ASSERT_TRUE(site().setFaults(R"({"body": {"path": "/inc/so.asp", "text":
        "<td><a target=\"t\" href=\"/p/k1\">前<font color=#ff0000>abc</font>XYZ</a></td>\r\n<td><a target=\"t\" href=\"/p/k2\">尾<font color=#FF0000>ABC</font></a></td>\r\n<td><a target=\"t\" href=\"/p/k3\">无红色</a></td>\r\n"}})"));
    window().keywordBox()->setText(QStringLiteral("abc"));
    click("搜索");

    ASSERT_EQ(rowCount(), 2);
    // For each row: the key from the href after /p/, the text before the red part, the red part,
    // then what follows it less its last character, so "XYZ" gives "XY" and nothing gives "".
    const char* expected[2][4] = {{"k1", "前", "abc", "XY"}, {"k2", "尾", "ABC", ""}};
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(cell(row, 7), expected[row][0]);
        EXPECT_EQ(cell(row, 2), expected[row][1]);
        EXPECT_EQ(cell(row, 3), expected[row][2]);
        EXPECT_EQ(cell(row, 4), expected[row][3]);
    }
}

}  // namespace
}  // namespace tb::catalogue
