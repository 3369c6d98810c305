// Draws the compiled-in images of the user interface into a folder and
// writes the resource-bundle files that list them. Runs at build time, so it
// draws only shapes (no fonts) and needs no application object.

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTextStream>
#include <cstdio>
#include <map>

#include "IconCatalogue.h"

namespace {

using lumora::IconSpec;
using lumora::ImageBundle;

struct BundleFile {
    const char* fileName;
    const char* prefix;
};

const std::map<ImageBundle, BundleFile> kBundleFiles = {
    {ImageBundle::userInterface, {"lumora_ui_images.qrc", "/new/prefix1"}},
    {ImageBundle::userInterfaceExtra, {"lumora_ui_images_extra.qrc", "/new/prefix1"}},
    {ImageBundle::windowIcons, {"lumora_window_icons.qrc", "/new/prefix1"}},
    {ImageBundle::productImages, {"lumora_product_images.qrc", "/ProductImages"}},
};

bool drawImage(const IconSpec& spec, const QDir& folder) {
    QImage image(spec.size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        spec.draw(painter, QRectF(QPointF(0, 0), QSizeF(spec.size)));
    }
    return image.save(folder.filePath(spec.fileName), "PNG");
}

bool writeBundleFile(const QDir& folder, const BundleFile& bundle,
                     const std::vector<const IconSpec*>& specs) {
    QString text;
    QTextStream out(&text);
    out << "<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource prefix=\"" << bundle.prefix << "\">\n";
    for (const IconSpec* spec : specs) out << "    <file>" << spec->fileName << "</file>\n";
    out << "</qresource>\n</RCC>\n";
    out.flush();

    // Unchanged bundle files keep their time stamps.
    QFile file(folder.filePath(bundle.fileName));
    if (file.open(QIODevice::ReadOnly) && file.readAll() == text.toUtf8()) return true;
    file.close();
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(text.toUtf8()) == text.toUtf8().size();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.mkpath(".")) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    const std::vector<IconSpec> catalogue = lumora::iconCatalogue();
    std::map<ImageBundle, std::vector<const IconSpec*>> bundles;
    for (const IconSpec& spec : catalogue) {
        if (!drawImage(spec, folder)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(spec.fileName));
            return 1;
        }
        bundles[spec.bundle].push_back(&spec);
    }
    for (const auto& [bundle, specs] : bundles) {
        if (!writeBundleFile(folder, kBundleFiles.at(bundle), specs)) {
            std::fprintf(stderr, "cannot write %s\n", kBundleFiles.at(bundle).fileName);
            return 1;
        }
    }
    return 0;
}
