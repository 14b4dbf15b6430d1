// A skin file is the four bytes ".SHE" followed by a Qt style sheet in UTF-8.

#include <QApplication>
#include <QFile>

namespace {

constexpr char kSkinMagic[] = ".SHE";
constexpr qsizetype kSkinMagicLength = sizeof kSkinMagic - 1;

}  // namespace

// Gives every window of the running application the look of the skin file. The second
// argument is reserved and ignored. Returns 1 when the skin was applied, 0 otherwise.
extern "C" __attribute__((visibility("default"))) int SkinH_AttachEx(const char* skinPath, const char* second)
{
    (void)second;
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!application || !skinPath)
        return 0;
    QFile skinFile(QFile::decodeName(skinPath));
    if (!skinFile.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray contents = skinFile.readAll();
    if (!contents.startsWith(kSkinMagic))
        return 0;
    application->setStyleSheet(QString::fromUtf8(contents.mid(kSkinMagicLength)));
    return 1;
}
