#include "RoadDriver.h"

#include "MsgBox.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <memory>

namespace {

// Clicks after the poll returns: a click may open another modal loop.
void ClickLater(QPushButton* button)
{
    QTimer::singleShot(0, button, [button] { button->click(); });
}

}  // namespace

RoadDriver::RoadDriver()
{
    m_timer.setInterval(20);
    connect(&m_timer, &QTimer::timeout, this, &RoadDriver::Poll);
    m_timer.start();
}

void RoadDriver::Expect(const QString& what, Answer answer)
{
    if (m_answers.empty())
        m_since.start();
    m_answers.push_back({what, std::move(answer)});
}

bool RoadDriver::WaitAnswered(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!m_answers.empty() && clock.elapsed() < ms)
        QTest::qWait(20);
    const bool done = m_answers.empty();
    m_answers.clear();
    return done;
}

QStringList RoadDriver::TakeUnexpected()
{
    QStringList texts;
    texts.swap(m_unexpected);
    return texts;
}

void RoadDriver::Poll()
{
    // The program is at work under its busy cursor (a PIN check behind the
    // key's lock, a signature): a user waits, and so does the driver.
    if (const QCursor* cursor = QApplication::overrideCursor(); cursor && cursor->shape() == Qt::WaitCursor) {
        m_since.start();
        return;
    }
    QWidget* w = QApplication::activePopupWidget();
    if (!w)
        w = QApplication::activeModalWidget();
    if (w && !w->isVisible())
        w = nullptr;
    if (!m_answers.empty()) {
        if (m_answers.front().answer(w)) {
            m_answers.pop_front();
            m_since.start();
            return;
        }
        if (m_since.elapsed() > kPatienceMs) {
            // Never leave the test blocked in a modal loop nobody answers.
            m_unexpected.append("no answer in time: " + m_answers.front().what);
            m_answers.clear();
            if (w)
                w->close();
        }
        return;
    }
    if (MsgBox* box = qobject_cast<MsgBox*>(w)) {
        const QLabel* text = box->findChild<QLabel*>("textLabel");
        m_unexpected.append(text ? text->text() : QString("?"));
        box->reject();
    } else if (w) {
        m_unexpected.append(QString("unexpected %1").arg(w->metaObject()->className()));
        w->close();
    }
}

RoadDriver::Answer RoadDriver::ChooseFile(const QString& path)
{
    // Filled in again while the dialog stays in front.
    auto filled = std::make_shared<QPointer<QFileDialog>>();
    auto tried = std::make_shared<bool>(false);
    return [path, filled, tried](QWidget* w) {
        if (QFileDialog* dialog = qobject_cast<QFileDialog*>(w)) {
            *filled = dialog;
            *tried = true;
            // Typed into the name field, as a user would; selectFile races
            // with the dialog's folder model when the folder is current.
            if (QLineEdit* name = dialog->findChild<QLineEdit*>("fileNameEdit"))
                name->setText(path);
            else
                dialog->selectFile(path);
            QTimer::singleShot(0, dialog, [dialog] { static_cast<QDialog*>(dialog)->accept(); });
            return false;
        }
        // Done once something else is in front: nothing, or the dialog's own question.
        return *tried && (filled->isNull() || w != filled->data());
    };
}

RoadDriver::Answer RoadDriver::ConfirmMessage(QString* text)
{
    return [text](QWidget* w) {
        MsgBox* box = qobject_cast<MsgBox*>(w);
        if (!box)
            return false;
        if (const QLabel* label = box->findChild<QLabel*>("textLabel"))
            *text = label->text();
        ClickLater(box->findChild<QPushButton*>("okBtn"));
        return true;
    };
}

RoadDriver::Answer RoadDriver::SignWithKey(const QString& pin, const QString& typeRadio, int from, int to, int cross)
{
    return [=](QWidget* w) {
        // By class name: each program links its own build of the dialog.
        if (!w->inherits("DlgKeySeal"))
            return false;
        QWidget* dialog = w;
        QComboBox* certs = dialog->findChild<QComboBox*>("certList");
        QListWidget* seals = dialog->findChild<QListWidget*>("sealList");
        QLineEdit* pinEdit = dialog->findChild<QLineEdit*>("pinEdit");
        if (!certs || !seals || !pinEdit || certs->count() == 0 || seals->count() == 0)
            return false;  // the lists are filled a moment after the dialog opens
        seals->setCurrentRow(0);
        if (QRadioButton* type = dialog->findChild<QRadioButton*>(typeRadio))
            type->click();
        if (typeRadio != "singleRadio") {
            for (auto field : {std::make_pair("pageFromEdit", from), std::make_pair("pageToEdit", to),
                               std::make_pair("crossEdit", cross)}) {
                if (QLineEdit* edit = dialog->findChild<QLineEdit*>(field.first))
                    edit->setText(QString::number(field.second));
            }
        }
        pinEdit->clear();
        QTest::keyClicks(pinEdit, pin);
        ClickLater(dialog->findChild<QPushButton*>("okBtn"));
        return true;
    };
}

RoadDriver::Answer RoadDriver::ChooseMenuAction(const QString& text)
{
    return [text](QWidget* w) {
        QMenu* menu = qobject_cast<QMenu*>(w);
        if (!menu)
            return false;
        for (QAction* action : menu->actions()) {
            if (action->text() == text) {
                QTimer::singleShot(0, menu, [menu, action] {
                    menu->setActiveAction(action);
                    QTest::keyClick(menu, Qt::Key_Return);
                });
                return true;
            }
        }
        return false;
    };
}

RoadDriver::Answer RoadDriver::ConfirmQuestion(QString* text)
{
    return [text](QWidget* w) {
        QMessageBox* box = qobject_cast<QMessageBox*>(w);
        if (!box)
            return false;
        if (text)
            *text = box->text();
        QAbstractButton* yes = box->button(QMessageBox::Yes);
        QTimer::singleShot(0, box, [box, yes] { yes ? yes->click() : box->accept(); });
        return true;
    };
}
