#include "m42_orvane.h"

#include "app/dbconnection.h"
#include "app/statements.h"
#include "device/m42datapacket.h"
#include "device/m42device.h"
#include "device/m42link.h"
#include "ui_m42_orvane.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>

#include <cstdio>

namespace {

void trace(const char* text)
{
    std::fputs(text, stderr);
    std::fflush(stderr);
}

} // namespace

M42_Orvane::M42_Orvane(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::M42_OrvaneClass>())
{
    setWindowFlags(windowFlags() & ~Qt::WindowMaximizeButtonHint);
    setFixedSize(593, 513);

    link = std::make_unique<M42Link>(QString());

    for (int i = 0; i < deviceCount; ++i) {
        devices[i] = std::make_unique<M42Device>(link.get());
        devices[i]->setDeviceID(i + 1);
        scale[i] = 0;
        weightScale[i] = QString();
        npd[i] = 1.0;
        partDone[i] = true;
        onDeviceArray.append(i);
    }

    workPacket = std::make_unique<M42DataPacket>();

    openWorkDatabase();

    ui->setupUi(this); // connects the on_… slots by name, once
    ui->pauseButton->hide();

    createMessageBoxes();

    deviceActivityTimer.start(500);
    weightNettoTimer.start(190);
}

M42_Orvane::~M42_Orvane()
{
    trace("~M42_Orvane()\n");
    workPacket.reset();
    for (auto& device : devices)
        device.reset();
    delete infoBox;
    delete questionBox;
    link.reset();
}

void M42_Orvane::closeEvent(QCloseEvent* event)
{
    event->accept();
}

void M42_Orvane::createMessageBoxes()
{
    questionBox = new QMessageBox(this);
    questionBox->setFont(font());
    questionBox->setIcon(QMessageBox::Question);
    QPushButton* noButton = questionBox->addButton(QStringLiteral("Нет"), QMessageBox::NoRole);
    questionBox->setDefaultButton(noButton);
    yesButton = questionBox->addButton(QStringLiteral("Да"), QMessageBox::YesRole);

    infoBox = new QMessageBox(this);
    infoBox->setFont(font());
    infoBox->setTextFormat(Qt::RichText);
    infoBox->setIcon(QMessageBox::Warning);
    okButton = infoBox->addButton(QStringLiteral("Ok"), QMessageBox::YesRole);
}

void M42_Orvane::openWorkDatabase()
{
    db = std::make_unique<DbConnection>(QStringLiteral("data.db"));
    execQuery(Statements::createAdmin);
    execQuery(Statements::createProduct);
    execQuery(Statements::createButch);
    execQuery(Statements::createTask);
}

void M42_Orvane::execQuery(const char* sql, const QList<DbValue>& params)
{
    queryColumns = 0;
    queryRows = 0;
    queryValues.clear();
    db->exec(QString::fromUtf8(sql), params);
    queryColumns = db->columns();
    queryRows = db->rows();
    queryValues = db->values();
}

QString M42_Orvane::queryCell(int row, int column) const
{
    return db->cell(row, column);
}

void M42_Orvane::findUnfinishedButch()
{
    execQuery(Statements::selectUnfinishedButch);
    if (queryRows == 0) {
        trace("\nAll butches are finished");
        currentIdButch = 0;
        return;
    }
    currentIdButch = queryCell(0, 0).toULongLong(nullptr, 10);
    trace(QStringLiteral("\nCurrent idButch is %1").arg(currentIdButch).toUtf8().constData());
}

void M42_Orvane::closeCurrentButch()
{
    const DbValue id(currentIdButch);
    execQuery(Statements::selectDoneWeights, {id});
    if (queryRows > 0) {
        trace("\nNeed to finish tasks in butch");
        const QString time = currentTimeText();
        const QString date = currentDateText();
        execQuery(Statements::finishButch, {time, date, id});
        execQuery(Statements::finishButchTasks, {time, date, id});
    } else {
        trace("\nDeleteing empty butch");
        execQuery(Statements::deleteButchTasks, {id});
        execQuery(Statements::deleteButch, {id});
    }
}

int M42_Orvane::indexOfDevice(int number) const
{
    for (int i = 0; i < deviceCount; ++i) {
        if (devices[i]->getDeviceID() == number)
            return i;
    }
    return -1;
}

QString M42_Orvane::currentDateText()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy"));
}

QString M42_Orvane::currentTimeText()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("hh:mm"));
}

void M42_Orvane::waitProcessingEvents(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void M42_Orvane::centreOnWindow(QWidget* window) const
{
    window->move(pos().x() + width() / 2 - window->width() / 2, pos().y() + height() / 2 - window->height() / 2);
}
