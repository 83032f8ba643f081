/*
 * Builds a panel of five fixed rows and fills them from the settings file. The constructor creates
 * the widgets with placeholder names, then slotBsnsRefresh reads the configured links into two
 * parallel vectors and shows as many rows as there are links. Both click slots recover the row
 * number from the object name of the button that sent the signal, so these names are part of the
 * logic. When the row editor reports a change, the same refresh runs again.
 */
#include "formbusiness.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "configctrl.h"
#include "formmodifynet.h"
#include "uihelpers.h"

FormBusiness::FormBusiness(QWidget* parent) : QWidget(parent)
{
    setObjectName("FormBusiness");
    setFixedSize(750, 500);
    setWindowTitle("Form");
    QVBoxLayout* layout = MonitorUi::FormBody(this, "FormBusinesswidget", 4, QMargins(10, 10, 10, 10));
    QWidget* inner = layout->parentWidget();
    auto* header = new QVBoxLayout();
    header->setSpacing(2);
    header->setContentsMargins(10, 10, 20, 0);
    auto* title = new QLabel(QStringLiteral("常用业务"), inner);
    title->setObjectName("labelFormBusinessTitle");
    title->setMinimumSize(200, 40);
    header->addWidget(title);
    auto* split = new QLabel(QString(80, QChar(0x2014)), inner);
    split->setObjectName("labelSplit");
    split->setFixedSize(700, 10);
    header->addWidget(split);
    layout->addLayout(header);
    // The rows start under the title; fewer rows leave room below.
    auto* rowsWidget = new QWidget(inner);
    rowsWidget->setObjectName("widget");
    auto* rows = new QVBoxLayout(rowsWidget);
    rows->setSpacing(20);
    rows->setContentsMargins(20, 10, 20, 10);
    // Placeholder labels until the settings name the rows.
    const QStringList placeholders = {"TIRVO", QStringLiteral("电子税务局"), QStringLiteral("公共资源交易"),
                                      QStringLiteral("住房公积金"), QStringLiteral("社会保险服务")};
    // Numbers start at 1 in the object names and at 0 in the lists; the click slots parse the
    // number back out of the name.
    for (int i = 1; i <= 5; ++i) {
        auto* row = new QWidget(rowsWidget);
        m_rows << row;
        row->setObjectName(QString("widgetChild%1").arg(i));
        row->setAttribute(Qt::WA_StyledBackground, true);
        row->setMaximumSize(650, 100);
        auto* h = new QHBoxLayout(row);
        h->setSpacing(10);
        h->setContentsMargins(30, 10, 20, 10);
        auto* name = new QPushButton(placeholders[i - 1], row);
        name->setObjectName(QString("btnBusnsName%1").arg(i));
        name->setMinimumSize(80, 30);
        connect(name, &QPushButton::clicked, this, &FormBusiness::slotSelectBusns);
        m_nameButtons << name;
        h->addWidget(name);
        h->addStretch();
        auto* go = new QPushButton(QStringLiteral("立即前往"), row);
        go->setObjectName(QString("btnBusns%1").arg(i));
        go->setMinimumSize(80, 30);
        go->setMaximumSize(100, 40);
        connect(go, &QPushButton::clicked, this, &FormBusiness::slotBsnsShow);
        h->addWidget(go);
        rows->addWidget(row);
    }
    layout->addWidget(rowsWidget);
    layout->addStretch();
    if (!MonitorUi::ApplyStyleSheet(this, ":/qss/qssStyle/FormBusiness.qss"))
        qDebug() << "FormBusiness qss Open failed";
    // Replaces the placeholder names and hides the rows that have no link.
    slotBsnsRefresh();
}

bool FormBusiness::GetBsnsList(QVector<QString>& names, QVector<QString>& urls)
{
    ConfigCtrl config;
    names.clear();
    urls.clear();
    // A missing or non-numeric count becomes 0, which leaves both lists empty.
    const int count = config.Get("BnsnConfig", "BnsnCount").toInt();
    for (int n = 1; n <= count; ++n) {
        const QString name = config.Get("BnsnConfig", QString("BnsnName%1").arg(n)).toString();
        const QString url = config.Get("BnsnConfig", QString("BnsnUrl%1").arg(n)).toString();
        // Name and address are appended together or not at all, so one index means the same
        // shortcut in both lists.
        if (!name.isEmpty() && !url.isEmpty()) {
            names << name;
            urls << url;
        }
    }
    return true;
}

void FormBusiness::ShowBsnsList(QVector<QString> names)
{
    // Only configured links get a row; the others would lead nowhere.
    for (int k = 0; k < m_rows.size(); ++k) {
        // Names beyond the fifth have no row and are ignored.
        if (k < names.size())
            m_nameButtons[k]->setText(names[k]);
        m_rows[k]->setVisible(k < names.size());
    }
}

void FormBusiness::slotBsnsRefresh()
{
    m_vecNames.clear();
    m_vecUrls.clear();
    GetBsnsList(m_vecNames, m_vecUrls);
    ShowBsnsList(m_vecNames);
}

void FormBusiness::slotBsnsShow()
{
    const QString name = sender() ? sender()->objectName() : QString();
    // "btnBusns" has 8 characters, so "btnBusns3" gives 3 and opens m_vecUrls[2]. Any text that is
    // not a number gives 0, which the range check below rejects.
    const int k = name.startsWith("btnBusns") ? name.mid(8).toInt() : 0;
    if (k >= 1 && k <= m_vecUrls.size() && !m_vecUrls[k - 1].isEmpty())
        MonitorUi::OpenWebPage(m_vecUrls[k - 1]);
}

void FormBusiness::slotSelectBusns()
{
    const QString name = sender() ? sender()->objectName() : QString();
    // The prefix has 12 characters here: "btnBusnsName2" gives row 2.
    const int k = name.startsWith("btnBusnsName") ? name.mid(12).toInt() : 0;
    m_pModifyNet = new FormModifyNet(this);
    // The dialog learns its row before it is shown.
    m_pModifyNet->m_nRow = k;
    MonitorUi::ShowChildDialog(m_pModifyNet, this);
    connect(m_pModifyNet, &FormModifyNet::ModifiedNet, this, &FormBusiness::slotBsnsRefresh);
}
