// The help viewer behind ShowHelp (qvHelpUtils): the program's own HTML help
// pages, shown in its help window.
//
// A help file is named as the program names it, "<folder>/qvProfileImport.chm",
// optionally with a topic: "qvProfileImport.chm::/excelError.htm". Its pages
// are installed beside the program in help/<file name without extension>/;
// without a topic the window opens index.htm. On Windows a real .chm file of
// that name, when present, opens in the system's HTML Help instead.
#pragma once

#include <QString>
#include <string>

class QWidget;
class QTextBrowser;

// Shows the help file (ANSI name) in the help window, owned by `owner` when
// given. A missing help page raises "帮助文件“%s”不存在"; the system's HTML
// Help failing to load raises "帮助系统没有安装!\r HTML格式的帮助不能显示!".
void ShowHelpWindow(QWidget* owner, const std::string& fileName);

// The page ShowHelpWindow opens for a help file name: the installed page's path.
QString HelpPagePath(const std::string& fileName);

// The program's help window, once it has been opened (else null).
QTextBrowser* HelpBrowser();
