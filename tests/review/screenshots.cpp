// Renders the correction window to PNG files, with the error list of a real
// check (the example profile employees.xml) beside the workbook it checked,
// once as .xls and once saved again as .xlsx by LibreOffice:
//   qv_review_screenshots OUTPUT_DIR
#include <QApplication>
#include <QDir>
#include <QTableView>
#include <QTemporaryDir>
#include <cstdio>

#include "qvTestScreens.h"
#include "fuExcelError.h"
#include "qvApplication.h"
#include "qvCodePage.h"
#include "qvDateTime.h"
#include "qvIni.h"
#include "qvProfileValidation.h"
#include "qvQtText.h"
#include "qvQtUserInterface.h"
#include "qvSpreadSheet.h"
#include "qvUtils.h"
#include "qvXlsEdit.h"

namespace {

TqvVariant T(const char* utf8) { return TqvVariant(Utf8ToAnsi(utf8)); }
TqvVariant D(int y, int m, int d) { return TqvVariant::FromDateTime(EncodeDate(y, m, d)); }

// Departments and employees as the profile expects them, with the mistakes
// people make: a repeated employee number, a gender typed wrong, a short ID
// number, a salary that is no number, a department that does not exist.
void WriteWorkbook(const std::string& fileName) {
  auto doc = TqvXlsDocument::CreateNew({Utf8ToAnsi("部门"), Utf8ToAnsi("员工")});
  doc->SetHeader(0, {Utf8ToAnsi("部门名称"), Utf8ToAnsi("负责人")});
  const char* depts[][2] = {{"财务部", "王建国"}, {"人事部", "李秀英"}, {"销售部", "张伟"}, {"技术部", "刘洋"}};
  for (auto& d : depts) doc->AppendRow(0, {T(d[0]), T(d[1])});
  doc->SetHeader(1, {Utf8ToAnsi("工号"), Utf8ToAnsi("姓名"), Utf8ToAnsi("性别"), Utf8ToAnsi("身份证号"),
                     Utf8ToAnsi("出生日期"), Utf8ToAnsi("入职日期"), Utf8ToAnsi("部门"), Utf8ToAnsi("基本工资"),
                     Utf8ToAnsi("在职"), Utf8ToAnsi("手机"), Utf8ToAnsi("电子邮件")});
  struct Emp {
    const char *Code, *Name, *Gender, *Id;
    int By, Bm, Bd, Ey, Em, Ed;
    const char* Dept;
    const char* Salary;
    const char *Active, *Mobile, *Mail;
  };
  const Emp emps[] = {
      {"E001", "陈静", "女", "110101198503124521", 1985, 3, 12, 2008, 7, 1, "财务部", "6500", "是", "13800138001",
       "chenjing@example.com"},
      {"E002", "赵磊", "男", "110101198711053317", 1987, 11, 5, 2010, 3, 15, "技术部", "9800", "是", "13800138002",
       "zhaolei@example.com"},
      {"E003", "孙丽", "女", "32010219900214262X", 1990, 2, 14, 2012, 9, 1, "人事部", "5600", "是", "13800138003",
       "sunli@example.com"},
      {"E004", "周强", "男", "3201021988", 1988, 6, 30, 2011, 5, 20, "销售部", "7200", "是", "13800138004",
       "zhouqiang@example.com"},
      {"E005", "吴敏", "nv", "440301199207081123", 1992, 7, 8, 2015, 4, 1, "市场部", "6800", "是", "13800138005",
       "wumin@example.com"},
      {"E006", "郑浩", "男", "440301198912123355", 1989, 12, 12, 2013, 8, 8, "技术部", "一万", "否", "13800138006",
       "zhenghao@example.com"},
      {"E002", "赵磊", "男", "110101198711053317", 1987, 11, 5, 2010, 3, 15, "技术部", "9800", "是", "13800138002",
       "zhaolei@example.com"},
      {"E008", "王芳", "女", "510104199104215528", 1991, 4, 21, 2016, 2, 29, "财务部", "6100", "是", "13800138008",
       "wangfang@example.com"},
      {"E009", "冯军", "男", "510104198602017713", 1986, 2, 1, 2009, 11, 11, "销售部", "8300", "是", "13800138009",
       "fengjun@example.com"},
      {"E010", "何雪", "女", "210102199309304424", 1993, 9, 30, 2017, 6, 1, "人事部", "5200", "是", "13800138010",
       "hexue@example.com"},
  };
  for (const Emp& e : emps)
    doc->AppendRow(1, {T(e.Code), T(e.Name), T(e.Gender), T(e.Id), D(e.By, e.Bm, e.Bd), D(e.Ey, e.Em, e.Ed), T(e.Dept),
                       T(e.Salary), T(e.Active), T(e.Mobile), T(e.Mail)});
  doc->SaveAs(fileName);
}
// The correction window beside the workbook `data` after a check against
// the example profile employees.xml, to DIR/NAME.png.
bool Shoot(const std::string& data, const QDir& out, const char* name) {
  TqvProfileExcelFileValidation validation(std::string(QV_SOURCE_DIR) + "/examples/profiles/employees.xml", nullptr,
                                           nullptr, {}, data);
  validation.Execute();
  TfmExcelError form(validation);
  form.resize(1280, 760);
  form.show();
  // The repeated employee number, with its line chosen in the workbook.
  for (int row = 0; row < validation.ErrorCount(); ++row)
    if (validation.Errors().Items(row)->HasRefLineNo()) {
      form.FocusRow(row);
      break;
    }
  return qvtest::SaveScreenshot(&form, out, name);
}
}  // namespace

int main(int argc, char** argv) {
  QDir out;
  if (!qvtest::ScreenshotFolder(argc, argv, "qv_review_screenshots", out)) return 2;
  QTemporaryDir work;
  SetSettingsDirectory(work.filePath(QStringLiteral("settings")));
  TqvApplication app(argc, argv);
  InstallQtUserInterface().SetApplicationTitle("数据导入向导"_ansi);
  try {
    const QString xls = work.filePath(QStringLiteral(u"员工资料.xls"));
    WriteWorkbook(QStringToAnsi(xls));
    bool ok = Shoot(QStringToAnsi(xls), out, "excel-error");
    // The same workbook as Excel's own format, as most people hold it now.
    const QString xlsx =
        qvtest::ConvertWithLibreOffice(xls, work.filePath(QStringLiteral("xlsx")), QStringLiteral("xlsx"));
    ok &= !xlsx.isEmpty() && Shoot(QStringToAnsi(xlsx), out, "excel-error-xlsx");
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "screenshots: %s\n", e.what());
    return 1;
  }
}
