#include "catalogue/main_window_accessibility.h"

#include <array>

#include "platform/qt/accessible_text.h"

namespace tb::catalogue {
namespace {

using platform::qt::AccessibleText;

// The names follow the captions where a control has one, so what a screen reader says is
// what a sighted user reads.
constexpr std::array kControls{
    AccessibleText{"标签1", "作者主页", "在浏览器中打开作者的主页"},
    AccessibleText{"按钮1", "刷新", "清空歌曲列表"},
    AccessibleText{"按钮2", "获取", "获取网站最新上传的歌曲"},
    AccessibleText{"按钮3", "下一页", "列出下一页最新上传的歌曲"},
    AccessibleText{"按钮4", "上一页", "列出上一页的歌曲"},
    AccessibleText{"按钮5", "跳转", "列出页码框中的那一页；页码框为空时重新载入当前页"},
    AccessibleText{"组合框1", "页码", "跳转要去的页码，可以输入，也可以从翻过的页中选择"},
    AccessibleText{"按钮6", "搜索", "按关键字搜索歌曲"},
    AccessibleText{"编辑框1", "关键字", "要搜索的歌曲名称或歌手"},
    AccessibleText{"超级列表框1", "歌曲列表",
                   "获取或搜索到的歌曲：歌曲名称、文件大小、用户名称和发布时间；"
                   "右键菜单可以播放、下载歌曲或加入下载队列"},
    AccessibleText{"筛选框", "筛选", "只显示含有所输入文字的歌曲，不分大小写和全角半角"},
    AccessibleText{"筛选按钮", "筛选列表", "打开或关闭列表上方的筛选框"},
};

}  // namespace

void describeMainWindowControls(QWidget& window) { platform::qt::describeControls(window, kControls); }

}  // namespace tb::catalogue
