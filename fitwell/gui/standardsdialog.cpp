/*
 * Edits the register of reference standards in a table, with one row per standard and one column
 * per field. Rows are loaded from the stored register when the dialog opens. A date cell turns red
 * once its date has passed, which is rechecked after every edit of that cell. On OK, Register()
 * turns the rows back into standards, and accept() saves them only if every row that has a name is
 * valid. On any error the dialog stays open and shows the error.
 */
#include "standardsdialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cmath>
#include <optional>

namespace {
// The display, the parsing and the expiry check all use this one format, so a date written by
// AddRow always parses back.
const QString kDateFormat = QStringLiteral("dd.MM.yyyy");

// Writes up to 12 significant digits with a decimal comma, so 0.05 becomes "0,05".
QString NumberText(double aValue)
{
    return QString::number(aValue, 'g', 12).replace(QLatin1Char('.'), QLatin1Char(','));
}

// Accepts either a comma or a point, so "1,5" and "1.5" both give 1.5. Empty text, text that is
// not a number, infinities, NaN and negative values such as "-1" all give no value.
std::optional<double> ReadNumber(const QString& aText)
{
    bool ok = false;
    const double v = QString(aText).trimmed().replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
    return ok && std::isfinite(v) && v >= 0 ? std::optional<double>(v) : std::nullopt;
}
} // namespace

TStandardsDialog::TStandardsDialog(QWidget* aParent) : QDialog(aParent)
{
    setObjectName(QStringLiteral("StandardsDialog"));
    setWindowTitle(QStringLiteral("Эталоны"));
    resize(980, 360);
    auto* layout = new QVBoxLayout(this);
    auto* hint = new QLabel(QStringLiteral("Отмеченные эталоны указываются в следующем отчёте о калибровке. "
                                           "Дата — в виде ДД.ММ.ГГГГ; U — расширенная неопределённость с "
                                           "коэффициентом охвата k."),
                            this);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    tbStandards = new QTableWidget(0, ColumnCount, this);
    tbStandards->setObjectName(QStringLiteral("tbStandards"));
    tbStandards->setHorizontalHeaderLabels({QStringLiteral("В отчёте"), QStringLiteral("Наименование"),
                                            QStringLiteral("Зав. №"), QStringLiteral("Свидетельство"),
                                            QStringLiteral("Кем калиброван"), QStringLiteral("Действ. до"),
                                            QStringLiteral("U"), QStringLiteral("k"), QStringLiteral("Единица")});
    tbStandards->horizontalHeader()->setSectionResizeMode(Name, QHeaderView::Stretch);
    layout->addWidget(tbStandards, 1);
    for (const TReferenceStandard& s : TStandardsRegister::Load().Items)
        AddRow(s);
    // Only edits to the date column recolour a cell. AddRow and MarkExpired block signals while
    // they work, so their own changes do not come back through this handler.
    connect(tbStandards, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* aItem) {
        if (aItem->column() == ValidUntil)
            MarkExpired(aItem->row());
    });

    auto* row = new QHBoxLayout();
    sbAdd = new QPushButton(QStringLiteral("&Добавить"), this);
    sbAdd->setObjectName(QStringLiteral("sbAdd"));
    sbRemove = new QPushButton(QStringLiteral("&Удалить"), this);
    sbRemove->setObjectName(QStringLiteral("sbRemove"));
    row->addWidget(sbAdd);
    row->addWidget(sbRemove);
    row->addStretch(1);
    layout->addLayout(row);
    // A new standard starts checked and goes straight into editing its name. A row whose name is
    // left empty is ignored when the register is read.
    connect(sbAdd, &QPushButton::clicked, this, [this] {
        TReferenceStandard s;
        s.InUse = true;
        AddRow(s);
        tbStandards->setCurrentCell(tbStandards->rowCount() - 1, Name);
        tbStandards->editItem(tbStandards->item(tbStandards->rowCount() - 1, Name));
    });
    // Nothing is removed when no cell is current, because currentRow() is then -1.
    connect(sbRemove, &QPushButton::clicked, this, [this] {
        if (tbStandards->currentRow() >= 0)
            tbStandards->removeRow(tbStandards->currentRow());
    });

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("sbOk"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &TStandardsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Signals are blocked while the row is built, so adding items does not trigger the itemChanged
// handler. The texts are indexed by column, and the first entry is never used because the check
// column gets its own item. That leaves the loop from Name to fill the remaining columns.
void TStandardsDialog::AddRow(const TReferenceStandard& aStandard)
{
    const QSignalBlocker block(tbStandards);
    const int r = tbStandards->rowCount();
    tbStandards->insertRow(r);
    auto* use = new QTableWidgetItem();
    use->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    use->setCheckState(aStandard.InUse ? Qt::Checked : Qt::Unchecked);
    tbStandards->setItem(r, InUse, use);
    const QString texts[] = {QString(),
                             aStandard.Name,
                             aStandard.Serial,
                             aStandard.Certificate,
                             aStandard.CalibratedBy,
                             aStandard.ValidUntil.isValid() ? aStandard.ValidUntil.toString(kDateFormat) : QString(),
                             NumberText(aStandard.U),
                             NumberText(aStandard.K),
                             aStandard.Unit};
    for (int c = Name; c < ColumnCount; ++c)
        tbStandards->setItem(r, c, new QTableWidgetItem(texts[c]));
    MarkExpired(r);
}

// An empty or unparseable date is not marked. A date is expired only if it falls strictly before
// today, so a standard valid until today stays in the normal colour.
void TStandardsDialog::MarkExpired(int aRow)
{
    QTableWidgetItem* item = tbStandards->item(aRow, ValidUntil);
    if (!item)
        return;
    const QSignalBlocker block(tbStandards);
    const QDate until = QDate::fromString(item->text().trimmed(), kDateFormat);
    const bool expired = until.isValid() && until < QDate::currentDate();
    item->setForeground(expired ? QColor(0xd2, 0x1e, 0x1e) : palette().color(QPalette::Text));
    item->setToolTip(expired ? QStringLiteral("Срок действия истёк") : QString());
}

// Rows are read in table order. A row with an empty name is skipped silently. A row with an
// invalid date, U or k is also left out, and only the first such error is kept, numbered from 1: a
// problem in the third row reads "строка 3". An empty date is allowed. U may be zero, but k must
// be greater than zero.
TStandardsRegister TStandardsDialog::Register(QString* aError) const
{
    TStandardsRegister reg;
    auto text = [this](int aRow, int aColumn) {
        const QTableWidgetItem* item = tbStandards->item(aRow, aColumn);
        return item ? item->text().trimmed() : QString();
    };
    for (int r = 0; r < tbStandards->rowCount(); ++r) {
        TReferenceStandard s;
        s.Name = text(r, Name);
        if (s.Name.isEmpty())
            continue; // a row left empty is no standard
        s.InUse = tbStandards->item(r, InUse) && tbStandards->item(r, InUse)->checkState() == Qt::Checked;
        s.Serial = text(r, Serial);
        s.Certificate = text(r, Certificate);
        s.CalibratedBy = text(r, CalibratedBy);
        s.Unit = text(r, Unit);
        const QString until = text(r, ValidUntil);
        s.ValidUntil = QDate::fromString(until, kDateFormat);
        const std::optional<double> u = ReadNumber(text(r, U));
        const std::optional<double> k = ReadNumber(text(r, K));
        QString why;
        if (!until.isEmpty() && !s.ValidUntil.isValid())
            why = QStringLiteral("дата \"%1\" не в виде ДД.ММ.ГГГГ").arg(until);
        else if (!u)
            why = QStringLiteral("U \"%1\" не является неотрицательным числом").arg(text(r, U));
        else if (!k || *k <= 0)
            why = QStringLiteral("k \"%1\" не является положительным числом").arg(text(r, K));
        if (!why.isEmpty()) {
            if (aError && aError->isEmpty())
                *aError = QStringLiteral("Эталон \"%1\" (строка %2): %3!").arg(s.Name).arg(r + 1).arg(why);
            continue;
        }
        s.U = *u;
        s.K = *k;
        reg.Items.push_back(s);
    }
    return reg;
}

// The register is saved only when every row read correctly. A save failure is shown with the
// exception's message. In either case the dialog stays open and LastError keeps the text.
void TStandardsDialog::accept()
{
    QString error;
    const TStandardsRegister reg = Register(&error);
    if (error.isEmpty()) {
        try {
            reg.Save();
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
    }
    if (!error.isEmpty()) {
        FLastError = error;
        QMessageBox::warning(this, windowTitle(), error);
        return;
    }
    FLastError.clear();
    QDialog::accept();
}
