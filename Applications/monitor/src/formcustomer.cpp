/*
 * Builds a fixed-size contact panel in code: a title, a QR label with its caption, five contact
 * lines and three buttons. The constructor does all the layout and connects each button to a slot.
 * Those slots hold no state; they pass one of the constant addresses to MonitorUi::OpenWebPage.
 * Apart from those clicks the panel is static text.
 */
#include "formcustomer.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "uihelpers.h"

// Deployment data of the operator.
const char* const FormCustomer::kServiceNetwork = "https://www.tirvo-ca.cn/about/contact_us/Network/index.html";
const char* const FormCustomer::kCommonProblem = "https://www.tirvo-ca.cn/service/problem/index.html";
const char* const FormCustomer::kOnlineContact = "https://im.tirvo-ca.cn/webim/im.html?tenantId=10086";

// Builds the panel from top to bottom. The object names set on the way are what name selectors in
// the style sheet can match, so renaming a widget here may also need a change in FormCustomer.qss.
FormCustomer::FormCustomer(QWidget* parent) : QWidget(parent)
{
    setObjectName("FormCustomer");
    setFixedSize(750, 500);
    setWindowTitle("Form");
    QVBoxLayout* layout = MonitorUi::FormBody(this, "FormCustomerwidget", 2, QMargins(10, 10, 10, 20));
    // FormBody returns the layout of an inner widget. The labels and buttons take that widget as
    // parent, so Qt deletes them with the form and no member has to keep them.
    QWidget* inner = layout->parentWidget();
    auto* header = new QVBoxLayout();
    header->setSpacing(2);
    header->setContentsMargins(10, 10, 20, 0);
    auto* title = new QLabel(QStringLiteral("客户服务"), inner);
    title->setObjectName("labelFormCustomerTitle");
    title->setMinimumSize(200, 40);
    title->setMaximumSize(400, 40);
    title->setWordWrap(true);
    header->addWidget(title);
    // The dividing line is text: 78 em dashes in a label of 700 by 10 pixels, so its visible
    // length depends on the font.
    auto* split = new QLabel(QString(78, QChar(0x2014)), inner);
    split->setObjectName("labelSplit");
    split->setFixedSize(700, 10);
    header->addWidget(split);
    layout->addLayout(header);
    // This stretch and the one after the QR row share the spare height, which keeps the QR row
    // between the title and the contact block.
    layout->addStretch();
    auto* qrRow = new QHBoxLayout();
    qrRow->setSpacing(40);
    qrRow->setContentsMargins(50, 0, 100, 0);
    auto* qr = new QLabel(QStringLiteral("二维码"), inner);
    qr->setObjectName("labelQRCode");
    qr->setFixedSize(130, 130);
    qrRow->addWidget(qr);
    auto* caption = new QLabel(QStringLiteral("扫一扫二维码\n关注TIRVO服务公众号"), inner);
    caption->setObjectName("label");
    caption->setWordWrap(true);
    caption->setMinimumSize(200, 80);
    qrRow->addWidget(caption);
    qrRow->addStretch();
    layout->addLayout(qrRow);
    layout->addStretch();
    auto* contact = new QVBoxLayout();
    contact->setContentsMargins(20, 0, 0, 0);
    auto* heading = new QLabel(QStringLiteral("联系方式"), inner);
    heading->setObjectName("labelCorporateConnect");
    heading->setMinimumSize(100, 30);
    heading->setMaximumSize(200, 30);
    contact->addWidget(heading);
    auto* lines = new QHBoxLayout();
    lines->setSpacing(20);
    lines->setContentsMargins(30, 0, 100, 0);
    auto* left = new QVBoxLayout();
    left->setSpacing(10);
    // Pairs of object name and shown text; a new contact line needs only an entry here.
    const QList<QPair<const char*, QString>> texts = {
        {"labelCorporateMail", QStringLiteral("电子邮箱：service@tirvo-ca.cn")},
        {"labelCorporateHotline", QStringLiteral("服务热线：400-600-8899,400-600-8898")},
        {"labelCorporateTel", QStringLiteral("办公电话：010-66668888")},
        {"labelCorporatePostalCode", QStringLiteral("邮政编码：100000")},
        {"labelCorporateWebsite", QStringLiteral("公司网址：https://www.tirvo-ca.cn")}};
    for (const auto& t : texts) {
        auto* label = new QLabel(t.second, inner);
        label->setObjectName(t.first);
        // Wrapping the name in a QString compares the characters; two const char pointers would be
        // compared by address.
        if (QString(t.first) == "labelCorporateHotline")
            label->setMinimumWidth(270);
        left->addWidget(label);
    }
    lines->addLayout(left);
    auto* right = new QVBoxLayout();
    const QList<QPair<const char*, QString>> buttons = {{"btnServiceNetwork", QStringLiteral("服务网点")},
                                                        {"btnCommonProblem", QStringLiteral("常见问题")},
                                                        {"btnOnlineContact", QStringLiteral("联系我们")}};
    // Keeps the buttons in the order of the list above, because the connects below pick them by
    // index: 0 network, 1 problems, 2 contact. Reordering the list means reordering the connects.
    QList<QPushButton*> made;
    for (const auto& b : buttons) {
        auto* button = new QPushButton(b.second, inner);
        button->setObjectName(b.first);
        button->setMinimumSize(100, 40);
        button->setMaximumSize(130, 50);
        right->addWidget(button);
        made << button;
    }
    lines->addLayout(right);
    contact->addLayout(lines);
    layout->addLayout(contact);
    connect(made[0], &QPushButton::clicked, this, &FormCustomer::slotServiceNetwork);
    connect(made[1], &QPushButton::clicked, this, &FormCustomer::slotCommonProblem);
    connect(made[2], &QPushButton::clicked, this, &FormCustomer::slotOnlineContact);
    // Runs once the widgets exist and have their names. A failure is only logged, and the panel
    // still works with the default look.
    if (!MonitorUi::ApplyStyleSheet(this, ":/qss/qssStyle/FormCustomer.qss"))
        qDebug() << "FormCustomer qss open failed";
}

void FormCustomer::slotServiceNetwork()
{
    MonitorUi::OpenWebPage(kServiceNetwork);
}

void FormCustomer::slotCommonProblem()
{
    MonitorUi::OpenWebPage(kCommonProblem);
}

void FormCustomer::slotOnlineContact()
{
    MonitorUi::OpenWebPage(kOnlineContact);
}
