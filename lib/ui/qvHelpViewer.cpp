/*
 * Resolves a help name, optionally carrying a "::" topic, to an installed HTML page and shows it
 * in one help window that all calls reuse. The window is held through a QPointer, so once it
 * closes and deletes itself the next call builds a new one. On Windows a .chm file at the named
 * path is tried first, through HtmlHelpW. That function is loaded from HHCTRL.OCX on first use and
 * kept in a static until the program ends. HelpPagePath maps the name to help/<base name>/<topic
 * or index.htm> in the named file's folder.
 */
#include "qvHelpViewer.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPointer>
#include <QShortcut>
#include <QTextBrowser>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include "qvCodePage.h"
#include "qvErrors.h"
#include "qvFormat.h"
#include "qvQtText.h"

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace {

constexpr const char* kTopicSeparator = "::";

struct THelpName {
  QString File;   // the help file as named
  QString Topic;  // "excelError.htm", or empty
};

// Splits at the first "::" and drops the topic's leading slashes and backslashes: "a.chm::/x.htm"
// gives File "a.chm" and Topic "x.htm"; the + 2 skips the separator.
THelpName SplitHelpName(const std::string& fileName) {
  THelpName n;
  const QString name = AnsiToQString(fileName);
  const qsizetype sep = name.indexOf(QLatin1String(kTopicSeparator));
  n.File = sep < 0 ? name : name.left(sep);
  if (sep >= 0) {
    n.Topic = name.mid(sep + 2);
    while (n.Topic.startsWith(QLatin1Char('/')) || n.Topic.startsWith(QLatin1Char('\\'))) n.Topic.remove(0, 1);
  }
  return n;
}

// The help window: the page, with back, forward and home buttons above it.
class TfmHelp : public QWidget {
 public:
  TfmHelp() : QWidget(nullptr, Qt::Window) {
    setObjectName(QStringLiteral("fmHelp"));
    setWindowTitle(QStringLiteral(u"帮助"));
    resize(760, 560);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    auto* bar = new QHBoxLayout;
    auto* back = new QToolButton(this);
    auto* forward = new QToolButton(this);
    auto* home = new QToolButton(this);
    back->setText(QStringLiteral(u"后退"));
    forward->setText(QStringLiteral(u"前进"));
    home->setText(QStringLiteral(u"目录"));
    bar->addWidget(back);
    bar->addWidget(forward);
    bar->addWidget(home);
    bar->addStretch();
    layout->addLayout(bar);
    Browser = new QTextBrowser(this);
    Browser->setOpenExternalLinks(true);
    layout->addWidget(Browser);
    connect(back, &QToolButton::clicked, Browser, &QTextBrowser::backward);
    connect(forward, &QToolButton::clicked, Browser, &QTextBrowser::forward);
    connect(home, &QToolButton::clicked, Browser, &QTextBrowser::home);
    connect(Browser, &QTextBrowser::backwardAvailable, back, &QToolButton::setEnabled);
    connect(Browser, &QTextBrowser::forwardAvailable, forward, &QToolButton::setEnabled);
    // The title follows the page's document title, falling back to the default caption for
    // untitled pages.
    connect(Browser, &QTextBrowser::sourceChanged, this, [this] {
      setWindowTitle(Browser->documentTitle().isEmpty() ? QStringLiteral(u"帮助") : Browser->documentTitle());
    });
    // Both history buttons start disabled; the browser's availability signals enable them once
    // there is history to move through.
    back->setEnabled(false);
    forward->setEnabled(false);
    // Esc closes the help as it closes the program's other windows.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
  }
  QTextBrowser* Browser;
};

QPointer<TfmHelp>& HelpWindow() {
  // Cleared automatically when the window is deleted on close, which is how ShowHelpWindow knows
  // to build a new one.
  static QPointer<TfmHelp> window;
  return window;
}

#ifdef Q_OS_WIN
// The system's HTML Help, loaded on first use and kept: the library, its
// entry point and the cookie of its initialisation.
using THtmlHelpW = HWND(WINAPI*)(HWND, LPCWSTR, UINT, DWORD_PTR);
constexpr UINT kHhDisplayTopic = 0x0000;
constexpr UINT kHhInitialize = 0x001C;
constexpr UINT kHhUninitialize = 0x001D;

struct THtmlHelp {
  HMODULE Library = nullptr;
  THtmlHelpW Function = nullptr;
  DWORD_PTR Cookie = 0;
  // Runs at program exit; uninitialising must come before FreeLibrary because Function points into
  // the library.
  ~THtmlHelp() {
    if (Function) Function(nullptr, nullptr, kHhUninitialize, Cookie);
    if (Library) FreeLibrary(Library);
  }
};

THtmlHelp& HtmlHelp() {
  static THtmlHelp help;
  // A failed load leaves the handle null, so each later call tries again and raises again.
  if (!help.Library) {
    help.Library = LoadLibraryW(L"HHCTRL.OCX");
    if (!help.Library) throw EqvError("帮助系统没有安装!\r HTML格式的帮助不能显示!"_ansi);
  }
  if (!help.Function) {
    // Through void(*)(): the one function type any function pointer converts
    // to without a warning.
    help.Function =
        reinterpret_cast<THtmlHelpW>(reinterpret_cast<void (*)()>(GetProcAddress(help.Library, "HtmlHelpW")));
    if (!help.Function) throw EqvError("函数 HTMLHELP 不能调用!"_ansi);
    // Initialisation runs once, right after the function is found; the cookie it fills is handed
    // back on uninitialise in the destructor.
    help.Function(nullptr, nullptr, kHhInitialize, reinterpret_cast<DWORD_PTR>(&help.Cookie));
  }
  return help;
}

bool ShowChm(QWidget* owner, const QString& name, const QString& file) {
  // Only an existing file named by the part before "::" goes to HTML Help; otherwise false sends
  // the caller on to the HTML pages. The full name, topic included, is what HtmlHelpW is asked to
  // display.
  if (!QFileInfo::exists(file)) return false;
  THtmlHelp& help = HtmlHelp();
  const std::wstring w = QDir::toNativeSeparators(name).toStdWString();
  help.Function(owner ? reinterpret_cast<HWND>(owner->winId()) : nullptr, w.c_str(), kHhDisplayTopic, 0);
  return true;
}
#endif

}  // namespace

QString HelpPagePath(const std::string& fileName) {
  const THelpName n = SplitHelpName(fileName);
  const QFileInfo file(n.File);
  // Example: "/app/qvProfileImport.chm::/excelError.htm" gives folder /app/help/qvProfileImport
  // and page /app/help/qvProfileImport/excelError.htm; completeBaseName drops only the last
  // suffix.
  const QString folder = QDir(file.absolutePath()).filePath(QStringLiteral("help/") + file.completeBaseName());
  return QDir(folder).filePath(n.Topic.isEmpty() ? QStringLiteral("index.htm") : n.Topic);
}

QTextBrowser* HelpBrowser() { return HelpWindow() ? HelpWindow()->Browser : nullptr; }

void ShowHelpWindow(QWidget* owner, const std::string& fileName) {
#ifdef Q_OS_WIN
  const THelpName n = SplitHelpName(fileName);
  if (ShowChm(owner, AnsiToQString(fileName), n.File)) return;
#endif
  const QString page = HelpPagePath(fileName);
  if (!QFileInfo(page).isFile())
    throw EqvError(Format("帮助文件“%s”不存在"_ansi, QStringToAnsi(QDir::toNativeSeparators(page))));
  QPointer<TfmHelp>& window = HelpWindow();
  if (!window) {
    window = new TfmHelp;  // deletes itself when closed
    window->setAttribute(Qt::WA_DeleteOnClose);
  }
  // Reparenting to the owner's top-level window ties the help window to it while the Qt::Window
  // flag keeps it a separate window; setParent hides the widget, which show() below undoes.
  if (owner && window->parentWidget() != owner->window()) {
    window->setParent(owner->window(), Qt::Window);
  }
  const QUrl url = QUrl::fromLocalFile(page);
  // Search paths let relative links and images resolve from the page's folder; the source is set
  // only when it differs, so reopening the same page does not reload it.
  window->Browser->setSearchPaths({QFileInfo(page).absolutePath()});
  if (window->Browser->source() != url) window->Browser->setSource(url);
  window->show();
  window->raise();
  window->activateWindow();
}
