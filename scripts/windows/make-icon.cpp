// Renders the program's SVG icon into a Windows icon file with one PNG image
// per size (the form Windows takes since Vista): make-icon IN.svg OUT.ico.
// Run by make-icon.sh; needs Qt's SVG image plugin (libqt6svg6).
#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QtEndian>

#include <cstdio>
#include <vector>

namespace {

void Put16(QByteArray& out, quint16 value) {
  value = qToLittleEndian(value);
  out.append(reinterpret_cast<const char*>(&value), 2);
}

void Put32(QByteArray& out, quint32 value) {
  value = qToLittleEndian(value);
  out.append(reinterpret_cast<const char*>(&value), 4);
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication application(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: make-icon IN.svg OUT.ico\n");
    return 2;
  }
  const QIcon icon(QString::fromLocal8Bit(argv[1]));
  const int sizes[] = {16, 20, 24, 32, 40, 48, 64, 256};
  std::vector<QByteArray> images;
  for (int size : sizes) {
    const QImage image = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
    if (image.width() != size) {
      std::fprintf(stderr, "make-icon: cannot render %s at %d (is libqt6svg6 installed?)\n", argv[1], size);
      return 1;
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    images.push_back(png);
  }
  // ICONDIR, then one ICONDIRENTRY per image, then the images.
  QByteArray out;
  Put16(out, 0);
  Put16(out, 1);  // an icon
  Put16(out, static_cast<quint16>(images.size()));
  quint32 offset = 6 + 16 * static_cast<quint32>(images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    const int size = sizes[i];
    out.append(static_cast<char>(size == 256 ? 0 : size));  // 0 stands for 256
    out.append(static_cast<char>(size == 256 ? 0 : size));
    out.append('\0');  // no palette
    out.append('\0');
    Put16(out, 1);   // planes
    Put16(out, 32);  // bits per pixel
    Put32(out, static_cast<quint32>(images[i].size()));
    Put32(out, offset);
    offset += static_cast<quint32>(images[i].size());
  }
  for (const QByteArray& png : images) out.append(png);
  QFile file(QString::fromLocal8Bit(argv[2]));
  if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size()) {
    std::fprintf(stderr, "make-icon: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
