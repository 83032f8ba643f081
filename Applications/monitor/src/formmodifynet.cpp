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
    auto* outer = new QHBoxLayout(this);
    outer->setSpacing(2);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* inner = new QWidget(this);
    inner->setObjectName("SetBusinswidget");
    inner->setAttribute(Qt::WA_StyledBackground, true);
    inner->setFixedSize(300, 300);
    outer->addWidget(inner);
    auto* layout = new QVBoxLayout(inner);
    layout->setSpacing(6);
    layout->setContentsMargins(10, 10, 10, 10);
    auto* title = new QHBoxLayout();
    title->setSpacing(0);
    title->setContentsMargins(0, 0, 0, 20);
    auto* label = new QLabel(QStringLiteral("修改网站链接"), inner);
    label->setObjectName("labelModifyNetTitle");
    label->setMinimumSize(100, 20);
    title->addWidget(label);
    title->addStretch();
    auto* close = new QPushButton(inner);
    close->setObjectName("btnCloseModifyNet");
    close->setFixedSize(20, 20);
    title->addWidget(close);
    layout->addLayout(title);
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
    save->setDefault(true);
    result->addWidget(save);
    layout->addLayout(result);
    connect(close, &QPushButton::clicked, this, &FormModifyNet::slotCloseModifyNet);
    connect(save, &QPushButton::clicked, this, &FormModifyNet::slotModifyNet);
    if (!MonitorUi::ApplyStyleSheet(this, ":/qss/qssStyle/FormChild.qss"))
        qDebug() << "FormModifyNet qss open failed";
}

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
        ConfigCtrl config;
        config.Set("BnsnConfig", QString("BnsnName%1").arg(m_nRow), m_strName);
        config.Set("BnsnConfig", QString("BnsnUrl%1").arg(m_nRow), m_strUrl);
        stored = config.Sync();
    }
    if (!stored) {
        MonitorUi::ShowInfo(QStringLiteral("保存失败，无法写入配置文件"));
        return;
    }
    emit ModifiedNet();
    MonitorUi::ShowInfo(QStringLiteral("修改成功"));
    close();
}

void FormModifyNet::slotCloseModifyNet()
{
    close();
}
