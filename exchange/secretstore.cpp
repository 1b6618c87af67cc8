#include "secretstore.h"

#include "files.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

namespace {

const QByteArray Tag = QByteArrayLiteral("qrmenc1:");
constexpr int KeySize = 32;
constexpr int NonceSize = 12;
constexpr int TagSize = 16;

QMutex KeyMutex;

QByteArray LoadOrCreateKey(bool aCreate) {
    QMutexLocker lock(&KeyMutex);
    const QString path = SecretKeyFile();
    QFile f(path);
    if (f.open(QIODevice::ReadOnly)) {
        const QByteArray key = f.read(KeySize + 1);
        if (key.size() == KeySize)
            return key;
    }
    if (!aCreate)
        return QByteArray();
    QByteArray key(KeySize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), KeySize) != 1)
        throw std::runtime_error("Не удалось создать ключ для хранения паролей");
    QDir().mkpath(QFileInfo(path).absolutePath());
    QString error;
    if (!WriteFileAtomic(path, key, &error))
        throw std::runtime_error(error.toStdString());
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return key;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

} // namespace

QString SecretKeyFile() {
    const QByteArray env = qgetenv("QRM_SECRET_KEY_FILE");
    if (!env.isEmpty())
        return QString::fromLocal8Bit(env);
    return AppDataFolder() + QStringLiteral("qrm/secret.key");
}

bool IsProtectedSecret(const QString& aStored) { return aStored.startsWith(QLatin1String(Tag)); }

QString ProtectSecret(const QString& aPlain) {
    if (aPlain.isEmpty())
        return QString();
    const QByteArray key = LoadOrCreateKey(true);
    const QByteArray plain = aPlain.toUtf8();
    QByteArray nonce(NonceSize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), NonceSize) != 1)
        throw std::runtime_error("Не удалось зашифровать пароль");
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    QByteArray out(plain.size() + 16, '\0');
    QByteArray tag(TagSize, '\0');
    int len = 0, total = 0;
    auto u = [](QByteArray& b) { return reinterpret_cast<unsigned char*>(b.data()); };
    auto cu = [](const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); };
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, cu(key), cu(nonce)) != 1 ||
        EVP_EncryptUpdate(ctx.get(), u(out), &len, cu(plain), plain.size()) != 1)
        throw std::runtime_error("Не удалось зашифровать пароль");
    total = len;
    if (EVP_EncryptFinal_ex(ctx.get(), u(out) + total, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TagSize, tag.data()) != 1)
        throw std::runtime_error("Не удалось зашифровать пароль");
    total += len;
    out.truncate(total);
    return QString::fromLatin1(Tag + (nonce + out + tag).toBase64());
}

QString UnprotectSecret(const QString& aStored) {
    if (!IsProtectedSecret(aStored))
        return aStored;
    const QByteArray blob = QByteArray::fromBase64(aStored.mid(Tag.size()).toLatin1());
    if (blob.size() < NonceSize + TagSize)
        return QString();
    QByteArray key;
    try {
        key = LoadOrCreateKey(false);
    } catch (...) {
        return QString();
    }
    if (key.isEmpty())
        return QString();
    const QByteArray nonce = blob.left(NonceSize);
    QByteArray tag = blob.right(TagSize);
    const QByteArray cipher = blob.mid(NonceSize, blob.size() - NonceSize - TagSize);
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    QByteArray out(cipher.size() + 16, '\0');
    int len = 0, total = 0;
    auto cu = [](const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); };
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, cu(key), cu(nonce)) != 1 ||
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, cu(cipher),
                          cipher.size()) != 1)
        return QString();
    total = len;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TagSize, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + total, &len) != 1)
        return QString();
    total += len;
    out.truncate(total);
    return QString::fromUtf8(out);
}
