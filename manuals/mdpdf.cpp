// Renders a Markdown manual into an A4 PDF with Qt (QTextDocument into QPdfWriter), used at build
// time: qrm_mdpdf MANUAL.md PICTURES_DIR OUT.pdf TITLE
// "@VERSION@" in the text becomes the programs' version; pictures wider than the page are scaled
// down to its width.

#include "qrmversion.h"

#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QUrl>

#include <cstdio>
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
    QPainter painter(&pdf);
    QFont small = font;
    small.setPointSizeF(8);
    const int pages = document.pageCount();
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
    return 0;
}
