// Renders a Markdown manual into an A4 PDF with Qt (QTextDocument into QPdfWriter), used at build
// time: qrm_mdpdf MANUAL.md PICTURES_DIR OUT.pdf TITLE
// "@VERSION@" in the text becomes the programs' version; pictures wider than the page are scaled
// down to its width. A contents page (the sections and their pages) goes before the first section,
// and the PDF gets the same sections as bookmarks.

#include "qrmversion.h"

#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QTextBlock>
#include <QAbstractTextDocumentLayout>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QTextTable>
#include <QUrl>

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

namespace {

// The width a picture may take on the page, in the document's units (the screen's pixels; an A4
// page less its margins is about 640).
constexpr qreal PictureWidth = 600;

void FitPictures(QTextDocument& aDocument, const QString& aPictures)
{
    struct TPicture {
        int Position;
        int Length;
        QTextImageFormat Format;
    };
    std::vector<TPicture> pictures;
    for (QTextBlock block = aDocument.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.isValid() && fragment.charFormat().isImageFormat())
                pictures.push_back({fragment.position(), fragment.length(), fragment.charFormat().toImageFormat()});
        }
    for (TPicture& p : pictures) {
        const QImage image(aPictures + QLatin1Char('/') + QUrl(p.Format.name()).path());
        if (image.isNull()) {
            std::fprintf(stderr, "qrm_mdpdf: no picture %s\n", qPrintable(p.Format.name()));
            continue;
        }
        // Given to the document itself: nothing is looked up again while the pages are drawn.
        aDocument.addResource(QTextDocument::ImageResource, QUrl(p.Format.name()), image);
        const qreal width = std::min<qreal>(image.width(), PictureWidth);
        p.Format.setWidth(width);
        p.Format.setHeight(image.height() * width / image.width());
        QTextCursor cursor(&aDocument);
        cursor.setPosition(p.Position);
        cursor.setPosition(p.Position + p.Length, QTextCursor::KeepAnchor);
        cursor.setCharFormat(p.Format);
    }
}

// Command examples are copied from the manual into a terminal: a line of one must fit the page
// whole, never wrapped or cut. They are set a little smaller than the text; a line that still
// does not fit is named and fails the build.
bool FitCodeLines(QTextDocument& aDocument, qreal aWidth)
{
    bool fits = true;
    for (QTextBlock block = aDocument.begin(); block.isValid(); block = block.next()) {
        // A code block: every fragment set in the fixed-pitch font (a paragraph with some code in
        // it has other fragments too).
        bool code = !block.text().isEmpty();
        for (auto it = block.begin(); code && !it.atEnd(); ++it) {
            const QTextCharFormat chars = it.fragment().charFormat();
            code = chars.fontFixedPitch() || chars.fontFamilies().toStringList().contains(QLatin1String("monospace"));
        }
        const QTextBlockFormat format = block.blockFormat();
        if (!code && !format.hasProperty(QTextFormat::BlockCodeFence) && !format.hasProperty(QTextFormat::BlockCodeLanguage))
            continue;
        QTextBlockFormat unwrapped = block.blockFormat();
        unwrapped.setNonBreakableLines(true);
        QTextCursor cursor(block);
        cursor.setBlockFormat(unwrapped);
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        QTextCharFormat smaller;
        smaller.setFontPointSize(8.5);
        cursor.mergeCharFormat(smaller);
        QFont font = block.charFormat().font();
        font.setFamilies({QStringLiteral("DejaVu Sans Mono")});
        font.setPointSizeF(8.5);
        const QFontMetricsF metrics(font);
        const qreal indent = block.blockFormat().leftMargin() + block.blockFormat().indent() * aDocument.indentWidth();
        for (const QString& line : block.text().split(QChar::LineSeparator))
            if (indent + metrics.horizontalAdvance(line) > aWidth) {
                std::fprintf(stderr, "qrm_mdpdf: a command line wider than the page: %s\n", qPrintable(line));
                fits = false;
            }
    }
    return fits;
}

// A section heading as laid out: its level (2 and 3; the title is 1), text, page (from 0) and
// height on that page in the document's units.
struct THeading {
    int Level = 0;
    QString Text;
    int Page = 0;
    qreal Top = 0;
};

const QString ContentsTitle = QStringLiteral("Содержание");

std::vector<THeading> Headings(QTextDocument& aDocument, qreal aPageHeight)
{
    std::vector<THeading> headings;
    for (QTextBlock block = aDocument.begin(); block.isValid(); block = block.next()) {
        const int level = block.blockFormat().headingLevel();
        if (level < 2 || level > 3 || block.text().trimmed().isEmpty() || block.text() == ContentsTitle)
            continue;
        const QRectF rect = aDocument.documentLayout()->blockBoundingRect(block);
        const int page = int(rect.top() / aPageHeight);
        headings.push_back({level, block.text().trimmed(), page, rect.top() - page * aPageHeight});
    }
    return headings;
}

// The contents before the first section: its own heading and a table of the sections with their
// pages, the sections starting on a new page. The numbers are filled in once the pages are known.
QTextTable* InsertContents(QTextDocument& aDocument, const std::vector<THeading>& aHeadings)
{
    QTextBlock first = aDocument.begin();
    while (first.isValid() && first.blockFormat().headingLevel() != 2)
        first = first.next();
    if (!first.isValid() || aHeadings.empty())
        return nullptr;
    // The contents' title looks like a section's: the format of the first section's heading.
    const QTextBlockFormat headingFormat = first.blockFormat();
    const QTextCharFormat titleChars =
        first.begin().atEnd() ? first.charFormat() : first.begin().fragment().charFormat();
    QTextBlockFormat breakBefore = headingFormat;
    breakBefore.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
    QTextCursor cursor(first);
    cursor.setBlockFormat(breakBefore);

    cursor.insertBlock(); // the section's heading moves down; this block takes the contents' title
    cursor.movePosition(QTextCursor::PreviousBlock);
    QTextBlockFormat title = headingFormat;
    title.setPageBreakPolicy(QTextFormat::PageBreak_Auto);
    cursor.setBlockFormat(title);
    cursor.setBlockCharFormat(titleChars);
    cursor.insertText(ContentsTitle, titleChars);

    QTextTableFormat format;
    format.setBorder(0);
    format.setCellPadding(1);
    format.setCellSpacing(0);
    format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
    format.setColumnWidthConstraints({QTextLength(QTextLength::PercentageLength, 92),
                                      QTextLength(QTextLength::PercentageLength, 8)});
    cursor.movePosition(QTextCursor::EndOfBlock);
    QTextTable* table = cursor.insertTable(int(aHeadings.size()), 2, format);
    QTextCharFormat plain;
    plain.setFont(aDocument.defaultFont());
    for (int row = 0; row < int(aHeadings.size()); ++row) {
        const THeading& h = aHeadings[size_t(row)];
        QTextCursor text = table->cellAt(row, 0).firstCursorPosition();
        QTextBlockFormat indent;
        indent.setLeftMargin(h.Level == 3 ? 24 : 0);
        text.setBlockFormat(indent);
        QTextCharFormat chars = plain;
        chars.setFontWeight(h.Level == 2 ? QFont::Bold : QFont::Normal);
        text.insertText(h.Text, chars);
        QTextCursor number = table->cellAt(row, 1).firstCursorPosition();
        QTextBlockFormat right;
        right.setAlignment(Qt::AlignRight);
        number.setBlockFormat(right);
        number.insertText(QStringLiteral("00"), plain); // as wide as the numbers to come
    }
    return table;
}

void FillContents(QTextTable* aTable, const std::vector<THeading>& aHeadings)
{
    for (int row = 0; row < aTable->rows() && row < int(aHeadings.size()); ++row) {
        QTextCursor cell = aTable->cellAt(row, 1).firstCursorPosition();
        cell.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        cell.insertText(QString::number(aHeadings[size_t(row)].Page + 1));
    }
}

// ---- bookmarks -------------------------------------------------------------------------------

struct TBookmark {
    int Level = 0;     // 2: top level, 3: under the one before
    QString Title;
    int Page = 0;      // from 0
    qreal FromTop = 0; // points from the top of the paper
};

QByteArray PdfText(const QString& aText)
{
    QByteArray hex = "<FEFF";
    for (QChar c : aText)
        hex += QByteArray::number(c.unicode() + 0x10000, 16).mid(1).toUpper();
    return hex + '>';
}

// Appends the bookmarks to the PDF the writer made, as an incremental update: the outline's
// objects, the catalog again with /Outlines, a cross-reference section for them and a trailer
// that points back to the writer's. False when the file is not laid out as expected.
bool AddBookmarks(const QString& aFile, const std::vector<TBookmark>& aBookmarks)
{
    QFile file(aFile);
    if (aBookmarks.empty() || !file.open(QIODevice::ReadOnly))
        return aBookmarks.empty();
    const QByteArray pdf = file.readAll();
    file.close();

    const qsizetype trailerAt = pdf.lastIndexOf("trailer");
    const qsizetype startxrefAt = pdf.lastIndexOf("startxref");
    if (trailerAt < 0 || startxrefAt < trailerAt)
        return false;
    const QString trailer = QString::fromLatin1(pdf.mid(trailerAt, startxrefAt - trailerAt));
    const auto number = [&](const QString& aKey) {
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("/%1\\s+(\\d+)").arg(aKey)).match(trailer);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    const int size = number(QStringLiteral("Size")), root = number(QStringLiteral("Root")),
              info = number(QStringLiteral("Info"));
    const QRegularExpressionMatch xref = QRegularExpression(QStringLiteral("startxref\\s+(\\d+)"))
                                             .match(QString::fromLatin1(pdf.mid(startxrefAt, 64)));
    if (size <= 0 || root <= 0 || !xref.hasMatch())
        return false;

    // The objects by number: the catalog's dictionary and the pages in the order of /Kids.
    const QString text = QString::fromLatin1(pdf);
    const auto object = [&](int aNumber) {
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("(?:^|\\s)%1 0 obj\\s*(.*?)\\s*endobj").arg(aNumber),
                               QRegularExpression::DotMatchesEverythingOption)
                .match(text);
        return m.hasMatch() ? m.captured(1) : QString();
    };
    const QString catalog = object(root);
    const QRegularExpressionMatch pagesRef = QRegularExpression(QStringLiteral("/Pages\\s+(\\d+)\\s+0\\s+R")).match(catalog);
    if (!catalog.startsWith(QLatin1String("<<")) || !catalog.endsWith(QLatin1String(">>")) || !pagesRef.hasMatch())
        return false;
    const QString pagesTree = object(pagesRef.captured(1).toInt());
    const QRegularExpressionMatch kids =
        QRegularExpression(QStringLiteral("/Kids\\s*\\[([^\\]]*)\\]")).match(pagesTree);
    if (!kids.hasMatch())
        return false;
    std::vector<int> pages;
    for (const QRegularExpressionMatch& m :
         QRegularExpression(QStringLiteral("(\\d+)\\s+0\\s+R")).globalMatch(kids.captured(1)))
        pages.push_back(m.captured(1).toInt());
    const QRegularExpressionMatch box =
        QRegularExpression(QStringLiteral("/MediaBox\\s*\\[\\s*[-\\d.]+\\s+[-\\d.]+\\s+[-\\d.]+\\s+([-\\d.]+)"))
            .match(pages.empty() ? QString() : object(pages.front()) + pagesTree);
    const qreal paperHeight = box.hasMatch() ? box.captured(1).toDouble() : 842;

    // Numbers: the outline's root, then one per bookmark.
    const int outlines = size;
    const auto itemNumber = [&](size_t aIndex) { return size + 1 + int(aIndex); };
    std::vector<int> parent(aBookmarks.size(), outlines);
    for (size_t i = 0; i < aBookmarks.size(); ++i)
        if (aBookmarks[i].Level == 3)
            for (size_t j = i; j-- > 0;)
                if (aBookmarks[j].Level == 2) {
                    parent[i] = itemNumber(j);
                    break;
                }
    std::map<int, std::vector<size_t>> children; // parent number -> items in order
    for (size_t i = 0; i < aBookmarks.size(); ++i)
        children[parent[i]].push_back(i);

    QByteArray update = "\n";
    std::map<int, qint64> offsets;
    const auto put = [&](int aNumber, const QByteArray& aBody) {
        offsets[aNumber] = pdf.size() + update.size();
        update += QByteArray::number(aNumber) + " 0 obj\n" + aBody + "\nendobj\n";
    };
    const auto firstLast = [&](int aNumber) {
        const std::vector<size_t>& c = children[aNumber];
        if (c.empty())
            return QByteArray();
        return " /First " + QByteArray::number(itemNumber(c.front())) + " 0 R /Last " +
               QByteArray::number(itemNumber(c.back())) + " 0 R /Count " + QByteArray::number(qsizetype(c.size()));
    };
    put(root, catalog.chopped(2).toLatin1() + " /Outlines " + QByteArray::number(outlines) + " 0 R /PageMode /UseOutlines >>");
    put(outlines, "<< /Type /Outlines" + firstLast(outlines) + " >>");
    for (size_t i = 0; i < aBookmarks.size(); ++i) {
        const TBookmark& b = aBookmarks[i];
        const std::vector<size_t>& siblings = children[parent[i]];
        const auto at = std::find(siblings.begin(), siblings.end(), i) - siblings.begin();
        QByteArray body = "<< /Title " + PdfText(b.Title) + " /Parent " + QByteArray::number(parent[i]) + " 0 R";
        if (at > 0)
            body += " /Prev " + QByteArray::number(itemNumber(siblings[size_t(at - 1)])) + " 0 R";
        if (size_t(at + 1) < siblings.size())
            body += " /Next " + QByteArray::number(itemNumber(siblings[size_t(at + 1)])) + " 0 R";
        body += firstLast(itemNumber(i));
        const int page = pages.empty() ? 0 : pages[size_t(std::clamp(b.Page, 0, int(pages.size()) - 1))];
        body += " /Dest [" + QByteArray::number(page) + " 0 R /XYZ 0 " +
                QByteArray::number(paperHeight - b.FromTop, 'f', 2) + " 0] >>";
        put(itemNumber(i), body);
    }
    const int newSize = itemNumber(aBookmarks.size());
    const qint64 xrefAt = pdf.size() + update.size();
    update += "xref\n0 1\n0000000000 65535 f \n";
    for (const auto& [n, offset] : offsets) {
        update += QByteArray::number(n) + " 1\n";
        update += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    }
    update += "trailer\n<< /Size " + QByteArray::number(newSize) + " /Root " + QByteArray::number(root) + " 0 R";
    if (info > 0)
        update += " /Info " + QByteArray::number(info) + " 0 R";
    update += " /Prev " + xref.captured(1).toLatin1() + " >>\nstartxref\n" + QByteArray::number(xrefAt) + "\n%%EOF\n";
    return file.open(QIODevice::Append) && file.write(update) == update.size() && file.flush();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: qrm_mdpdf MANUAL.md PICTURES_DIR OUT.pdf TITLE\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString source = QString::fromLocal8Bit(argv[1]);
    const QString pictures = QString::fromLocal8Bit(argv[2]);
    const QString target = QString::fromLocal8Bit(argv[3]);

    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "qrm_mdpdf: cannot read %s\n", argv[1]);
        return 1;
    }
    QString text = QString::fromUtf8(in.readAll());
    text.replace(QStringLiteral("@VERSION@"), QrmVersionText());

    QTextDocument document;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(10);
    document.setDefaultFont(font);
    document.setBaseUrl(QUrl::fromLocalFile(pictures + QLatin1Char('/')));
    document.setMarkdown(text, QTextDocument::MarkdownDialectGitHub);
    FitPictures(document, pictures);

    // The writer works at the screen's resolution, the one the document is laid out in, so text
    // and pictures keep the sizes they have on screen.
    QPdfWriter pdf(target);
    pdf.setTitle(QString::fromLocal8Bit(argv[4]));
    pdf.setCreator(QStringLiteral("qrm ") + QrmVersionText());
    pdf.setResolution(96);
    pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(20, 18, 20, 18),
                                  QPageLayout::Millimeter));
    const QRectF paper = pdf.pageLayout().paintRectPixels(pdf.resolution());
    const qreal footer = 24;
    const QSizeF page(paper.width(), paper.height() - footer);
    document.setPageSize(page);
    if (!FitCodeLines(document, page.width() - 2 * document.documentMargin()))
        return 1;
    // Laid out once for the list of sections, again with the contents in place for their pages,
    // until the pages the contents name are those the sections fall on (the numbers fill cells as
    // wide as their placeholders, so once is the rule). Each layout is made whole: after an edit
    // it would stop short of the text after a table that crosses a page.
    const auto laidOut = [&] {
        document.markContentsDirty(0, document.characterCount());
        return Headings(document, page.height());
    };
    QTextTable* contents = InsertContents(document, laidOut());
    std::vector<THeading> headings = laidOut();
    for (int pass = 0; contents && pass < 3; ++pass) {
        FillContents(contents, headings);
        const std::vector<THeading> now = laidOut();
        const bool same = std::equal(now.begin(), now.end(), headings.begin(), headings.end(),
                                     [](const THeading& a, const THeading& b) { return a.Page == b.Page; });
        headings = now;
        if (same)
            break;
    }
    QPainter painter(&pdf);
    QFont small = font;
    small.setPointSizeF(8);
    // The layout is finished up to the last block before the pages are counted: counted earlier,
    // the pages of the text after a table split across pages would be left out.
    const QRectF last = document.documentLayout()->blockBoundingRect(document.lastBlock());
    const int pages = std::max(document.pageCount(), int(std::ceil(last.bottom() / page.height())));
    for (int i = 0; i < pages; ++i) {
        if (i > 0)
            pdf.newPage();
        painter.save();
        painter.translate(0, -i * page.height());
        document.drawContents(&painter, QRectF(QPointF(0, i * page.height()), page));
        painter.restore();
        painter.setFont(small);
        painter.drawText(QRectF(0, page.height(), page.width(), footer), Qt::AlignRight | Qt::AlignBottom,
                         QStringLiteral("%1 — %2 / %3").arg(QString::fromLocal8Bit(argv[4])).arg(i + 1).arg(pages));
    }
    painter.end();
    if (!QFile::exists(target) || QFile(target).size() == 0) {
        std::fprintf(stderr, "qrm_mdpdf: cannot write %s\n", argv[3]);
        return 1;
    }
    // The document's units are the writer's pixels at 96 per inch: points are 72 per inch.
    const qreal toPoints = 72.0 / pdf.resolution();
    const qreal topMargin = pdf.pageLayout().paintRectPoints().top();
    std::vector<TBookmark> bookmarks;
    if (contents)
        bookmarks.push_back({2, ContentsTitle, 0, topMargin});
    for (const THeading& h : headings)
        bookmarks.push_back({h.Level, h.Text, h.Page, topMargin + h.Top * toPoints});
    if (!AddBookmarks(target, bookmarks)) {
        std::fprintf(stderr, "qrm_mdpdf: cannot add the bookmarks to %s\n", argv[3]);
        return 1;
    }
    return 0;
}
