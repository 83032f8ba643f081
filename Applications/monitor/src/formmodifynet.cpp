/*
 * Shows a small dialog that stores a name and a web address for one link row in the configuration.
 * The caller sets m_nRow before the save button is used; its initial 0 is refused. Saving checks
 * the input, writes both values, and emits ModifiedNet only once the write has succeeded.
 */
#include "formmodifynet.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "configctrl.h"
#include "uihelpers.h"

FormModifyNet::FormModifyNet(QWidget* parent) : QDialog(parent)
{
    setObjectName("FormModifyNet");
    setFixedSize(300, 300);
    setWindowTitle("Dialog");
    QVBoxLayout* layout = MonitorUi::FormBody(this, "SetBusinswidget", 6, QMargins(10, 10, 10, 10));
    QWidget* inner = layout->parentWidget();
    inner->setFixedSize(300, 300);
    QPushButton* close = MonitorUi::TitleRow(layout, "labelModifyNetTitle", QStringLiteral("修改网站链接"), "btnCloseModifyNet", 20);
    layout->addStretch();
    auto* fields = new QVBoxLayout();
    fields->setSpacing(20);
    edtNetName = new QLineEdit(inner);
    edtNetName->setObjectName("edtNetName");
    edtNetName->setPlaceholderText(QStringLiteral("输入网站名称"));
    edtNetUrl = new QLineEdit(inner);
    edtNetUrl->setObjectName("edtNetUrl");
    edtNetUrl->setPlaceholderText(QStringLiteral("输入网站地址"));
    for (QLineEdit* e : {edtNetName, edtNetUrl}) {
        e->setContextMenuPolicy(Qt::NoContextMenu);
        fields->addWidget(e);
    }
    layout->addLayout(fields);
    layout->addStretch();
    auto* result = new QHBoxLayout();
    auto* resultLabel = new QLabel("<html><head/><body><p><br/></p></body></html>", inner);
    resultLabel->setObjectName("labelModifyPinResult");
    resultLabel->setMinimumSize(100, 40);
    resultLabel->setMaximumSize(200, 40);
    resultLabel->setLineWidth(3);
    resultLabel->setMidLineWidth(2);
    result->addWidget(resultLabel);
    auto* save = new QPushButton(QStringLiteral("修改"), inner);
    save->setObjectName("btnModifyNet");
    save->setFixedSize(100, 40);
    // Enter in either field then triggers the save.
    save->setDefault(true);
    result->addWidget(save);
    layout->addLayout(result);
    connect(close, &QPushButton::clicked, this, &FormModifyNet::slotCloseModifyNet);
    connect(save, &QPushButton::clicked, this, &FormModifyNet::slotModifyNet);
    if (!MonitorUi::ApplyStyleSheet(this, ":/qss/qssStyle/FormChild.qss"))
        qDebug() << "FormModifyNet qss open failed";
}

// A wrong row closes the dialog, as the user can't correct it. Bad input or a failed write leaves
// it open with the text kept for another try.
void FormModifyNet::slotModifyNet()
{
    m_strName = edtNetName->text();
    m_strUrl = edtNetUrl->text();
    if (m_nRow < 1 || m_nRow > 5) {
        MonitorUi::ShowInfo(QStringLiteral("异常错误"));
        close();
        return;
    }
    if (m_strName.isEmpty() || m_strUrl.isEmpty()) {
        MonitorUi::ShowInfo(QStringLiteral("网站信息不能为空"));
        return;
    }
    // Links open in the browser: only web addresses are stored.
    const QUrl url(m_strUrl, QUrl::TolerantMode);
    if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https") || url.host().isEmpty()) {
        MonitorUi::ShowInfo(QStringLiteral("网站地址须以http://或https://开头"));
        return;
    }
    bool stored = false;
    {
        // Row 3 writes BnsnName3 and BnsnUrl3. The block destroys the ConfigCtrl object before
        // ModifiedNet is emitted, so a listener that rereads the settings doesn't overlap with it.
        ConfigCtrl config;
        config.Set("BnsnConfig", QString("BnsnName%1").arg(m_nRow), m_strName);
        config.Set("BnsnConfig", QString("BnsnUrl%1").arg(m_nRow), m_strUrl);
        stored = config.Sync();
    }
    if (!stored) {
        MonitorUi::ShowInfo(QStringLiteral("保存失败，无法写入配置文件"));
        return;
    }
    // Sent before the message and the close, and only for values that Sync reported as stored.
    emit ModifiedNet();
    MonitorUi::ShowInfo(QStringLiteral("修改成功"));
    close();
}

void FormModifyNet::slotCloseModifyNet()
{
    close();
}
