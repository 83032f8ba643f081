#include "DocFileDialog.h"

#include "MsgBox.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QTreeView>

namespace {

constexpr int kSizeColumn = 1;  // of the file system model: name, size, type, date

}  // namespace

DocFileDialog::DocFileDialog(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                             bool opening)
    : QFileDialog(parent, caption, dir, filter), m_bOpening(opening)
{
    // The widget dialog on every desktop: the checks below need its name field.
    setOption(QFileDialog::DontUseNativeDialog);
    setAcceptMode(opening ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    setFileMode(opening ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    // Sizes such as "739 字节" are shown whole, not cut to "739...".
    if (QTreeView* details = findChild<QTreeView*>("treeView"))
        details->header()->setSectionResizeMode(kSizeColumn, QHeaderView::ResizeToContents);
}

QString DocFileDialog::OpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                                    const QString& filter)
{
    return DocFileDialog(parent, caption, dir, filter, true).Run();
}

QString DocFileDialog::SaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                                    const QString& filter)
{
    return DocFileDialog(parent, caption, dir, filter, false).Run();
}

QString DocFileDialog::Run()
{
    // As Qt's own functions: the first file when the list holds several.
    return exec() == QDialog::Accepted ? selectedFiles().value(0) : QString();
}

QString DocFileDialog::QuoteRefusal(const QString& typed, bool opening, QString* unquoted)
{
    *unquoted = typed;
    if (!typed.contains(QLatin1Char('"')))
        return QString();
    if (!opening)
        return QString::fromUtf8("文件名不能含有双引号（\"），请重新输入。");
    // The dialog itself quotes the names of several selected files; one
    // whole name in quotes is that name, wherever it lies.
    const QString name = typed.trimmed();
    const QString inner = name.mid(1, name.size() - 2);
    if (name.size() > 2 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"'))
        && !inner.contains(QLatin1Char('"')))
        *unquoted = inner;
    return QString();
}

void DocFileDialog::accept()
{
    QLineEdit* name = findChild<QLineEdit*>("fileNameEdit");
    if (name) {
        QString unquoted;
        const QString refusal = QuoteRefusal(name->text(), m_bOpening, &unquoted);
        if (!refusal.isEmpty()) {
            MsgBox::ShowMessage(MSG_BOX_ALARM, QString::fromUtf8("提示"), refusal);
            return;
        }
        if (unquoted != name->text())
            name->setText(unquoted);
    }
    QFileDialog::accept();
}
