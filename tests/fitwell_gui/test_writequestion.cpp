// The window's question on the checks before a write: it names each finding, "Нет" is the default
// and sends nothing; the commands around a write are in the "Калибровка" menu.

#include "guifixture.h"

#include <QMenuBar>

TEST_F(FitwellGuiTest, WriteQuestionNamesFindingsAndNoSendsNothing)
{
    TMainForm* form = Open({QStringLiteral("/calib:") + DemoCalib(), QStringLiteral("/tn:24681357")});
    form->Calib().Points[1].X = form->Calib().Points[0].X; // a vertical piece of curve
    QString question;
    FModal.Then([&question](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        question = box->text();
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
        SaveShot(box, "write_question");
        QTest::keyClick(box, Qt::Key_Return); // the default
    });
    FSim.FRecorder->Clear();
    Click(Ctl<QAction>(form, "miWrite"));
    EXPECT_TRUE(question.contains("Точки 1, 2 имеют одинаковый X")) << question.toStdString();
    EXPECT_TRUE(FSim.FRecorder->Requests().empty());
    EXPECT_EQ(FModal.Pending(), 0);

    QStringList menu;
    for (QAction* a : form->menuBar()->actions().first()->menu()->actions())
        menu << a->text().remove(QLatin1Char('&'));
    for (const char* item : {"Отчёт о калибровке…", "Было / Стало…", "История калибровок…"})
        EXPECT_TRUE(menu.contains(QString::fromUtf8(item))) << item;
}
