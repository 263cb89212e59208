// Build tool: renders the program's SVG icon as square PNG files for the
// hicolor icon theme, so that menus and panels that cannot draw SVG still
// show it. Usage: pellora_render_icon ICON.svg SIZE OUTPUT.png
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
constexpr int kMinimumSize = 8;
constexpr int kMaximumSize = 1024;
}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 4) {
        std::fprintf(stderr, "Usage: %s ICON.svg SIZE OUTPUT.png\n", argv[0]);
        return 2;
    }
    const std::string source = argv[1];
    const std::string output = argv[3];
    int size = 0;
    try {
        size = std::stoi(argv[2]);
    } catch (const std::exception&) {
        size = 0;
    }
    if (size < kMinimumSize || size > kMaximumSize) {
        std::fprintf(stderr, "%s: the size must be a number from %d to %d\n", argv[0], kMinimumSize, kMaximumSize);
        return 2;
    }

    // Runs during the build, where there is no display.
    std::vector<char*> arguments = {argv[0], const_cast<char*>("-platform"), const_cast<char*>("offscreen")};
    int argumentCount = static_cast<int>(arguments.size());
    const QGuiApplication application(argumentCount, arguments.data());

    QSvgRenderer renderer(QString::fromStdString(source));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "%s: cannot read the SVG picture %s\n", argv[0], source.c_str());
        return 1;
    }
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
    }
    if (!image.save(QString::fromStdString(output), "PNG")) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], output.c_str());
        return 1;
    }
    return 0;
}
