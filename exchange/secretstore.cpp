/*
 * Encrypts and decrypts stored passwords with AES-256-GCM under one per-user key kept in a file.
 * ProtectSecret loads the key, creating it when it is missing or damaged, and returns the tag plus
 * Base64 of nonce, ciphertext and GCM tag. UnprotectSecret only loads the key, never creates it,
 * and returns an empty string on any failure. Threads of the process take turns at the key through
 * a mutex, and processes through an flock on a side file. A new key is published by hard-linking a
 * temporary file, so an existing key is never overwritten.
 */
#include "secretstore.h"

#include "files.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDateTime>
#include <QDebug>
#include <QMutex>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <stdexcept>

namespace {

const QByteArray Tag = QByteArrayLiteral("qrmenc1:");
// Sizes in bytes: a 256-bit key, the 96-bit nonce GCM takes directly, and a full 128-bit
// authentication tag.
constexpr int KeySize = 32;
constexpr int NonceSize = 12;
constexpr int TagSize = 16;

QMutex KeyMutex;

// Holds an flock on "<key file>.lock" so that processes creating the key take turns.
class KeyFileLock {
public:
    explicit KeyFileLock(const QString& aKeyPath) {
        const QByteArray path = QFile::encodeName(aKeyPath + QStringLiteral(".lock"));
        // O_NOFOLLOW refuses a symlink at the lock's name. The lock is released when the
        // destructor closes the descriptor.
        FFd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        // Waits without a time limit, retrying only when a signal interrupts the wait.
        if (FFd >= 0)
            while (::flock(FFd, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~KeyFileLock() {
        if (FFd >= 0)
            ::close(FFd);
    }
    bool IsLocked() const { return FFd >= 0; }

private:
    int FFd = -1;
};

enum class KeyState { Missing, Good, Damaged };

KeyState ReadKey(const QString& aPath, QByteArray& aKey) {
    QFile f(aPath);
    if (!f.exists())
        return KeyState::Missing;
    if (!f.open(QIODevice::ReadOnly))
        return KeyState::Damaged;
    // Reads one byte more than a key so that a longer file is told apart from a good one. A
    // 33-byte read counts as Damaged, and so does a short or empty file.
    aKey = f.read(KeySize + 1);
    return aKey.size() == KeySize ? KeyState::Good : KeyState::Damaged;
}

// Writes the new key into a temporary file and links it into place: the link fails when the
// key file exists, so a key once there is never replaced.
bool PublishKey(const QString& aPath, const QByteArray& aKey) {
    const QByteArray finalPath = QFile::encodeName(aPath);
    QByteArray tmp = finalPath + ".XXXXXX";
    // mkstemp replaces the six X's with a unique suffix and creates the file with owner-only
    // rights.
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0)
        return false;
    ::fchmod(fd, 0600);
    // fsync comes before the link, so the key is on disk before any process can see it at the
    // final name.
    const bool written = ::write(fd, aKey.constData(), size_t(aKey.size())) == aKey.size() && ::fsync(fd) == 0;
    ::close(fd);
    // link fails when a file already exists at the final name, where rename would replace it. The
    // temporary name is removed either way, leaving only the linked name.
    const bool linked = written && ::link(tmp.constData(), finalPath.constData()) == 0;
    ::unlink(tmp.constData());
    return linked;
}

QByteArray LoadOrCreateKey(bool aCreate) {
    // This mutex makes threads of one process take turns; the flock below does the same across
    // processes.
    QMutexLocker lock(&KeyMutex);
    const QString path = SecretKeyFile();
    QByteArray key;
    KeyState state = ReadKey(path, key);
    if (state == KeyState::Good)
        return key;
    // Decryption passes false, so a missing key gives empty passwords rather than a new key that
    // could not open them anyway.
    if (!aCreate)
        return QByteArray();
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Taken only on the create path, so reading an existing key never waits on another process.
    KeyFileLock fileLock(path);
    if (!fileLock.IsLocked())
        throw std::runtime_error("Не удалось создать ключ для хранения паролей: папка недоступна");
    // Another process may have made the key while this one waited.
    state = ReadKey(path, key);
    if (state == KeyState::Good)
        return key;
    if (state == KeyState::Damaged) {
        // Passwords saved with it are lost anyway; the file is kept for whoever can mend it.
        const QString aside = path + QStringLiteral(".damaged-") +
                              QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        // Moving the damaged file aside under a timestamped name frees the key's name for the link
        // below. If it cannot be moved, nothing is replaced and the call throws.
        if (!QFile::rename(path, aside))
            throw std::runtime_error(QStringLiteral("Файл ключа паролей %1 повреждён и не может быть заменён")
                                         .arg(path)
                                         .toStdString());
        qWarning().noquote() << QStringLiteral("Файл ключа паролей был повреждён и сохранён как %1; создан новый "
                                               "ключ, прежние сохранённые пароли нужно ввести заново")
                                    .arg(aside);
    }
    key = QByteArray(KeySize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), KeySize) != 1)
        throw std::runtime_error("Не удалось создать ключ для хранения паролей");
    // A failed publish may mean another process linked its key first; that key is used when it
    // reads as good.
    if (!PublishKey(path, key)) {
        QByteArray existing;
        if (ReadKey(path, existing) == KeyState::Good)
            return existing;
        throw std::runtime_error(QStringLiteral("Не удалось записать ключ для хранения паролей: %1")
                                     .arg(path)
                                     .toStdString());
    }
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
    // Empty input returns at once, so no key file is made for an empty password.
    if (aPlain.isEmpty())
        return QString();
    const QByteArray key = LoadOrCreateKey(true);
    const QByteArray plain = aPlain.toUtf8();
    QByteArray nonce(NonceSize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), NonceSize) != 1)
        throw std::runtime_error("Не удалось зашифровать пароль");
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    // GCM is a stream mode, so the ciphertext is as long as the plaintext. The extra 16 bytes are
    // slack, cut off by the truncate once the real length is known.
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
    // Example: a 5-byte password gives 12 + 5 + 16 = 33 bytes, which Base64 writes as 44
    // characters after the tag.
    return QString::fromLatin1(Tag + (nonce + out + tag).toBase64());
}

QString UnprotectSecret(const QString& aStored) {
    // Untagged text is returned as it is, so passwords saved in plain form still read.
    if (!IsProtectedSecret(aStored))
        return aStored;
    const QByteArray blob = QByteArray::fromBase64(aStored.mid(Tag.size()).toLatin1());
    // Fewer than 28 bytes cannot hold both nonce and tag, so nothing is decrypted.
    if (blob.size() < NonceSize + TagSize)
        return QString();
    QByteArray key;
    try {
        // A throw while loading becomes an empty result, so reading settings never throws from
        // here.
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
    // The expected tag is set before Final, and Final fails when the key, nonce or ciphertext does
    // not match it. A wrong key therefore gives empty text, never garbage.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TagSize, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + total, &len) != 1)
        return QString();
    total += len;
    out.truncate(total);
    return QString::fromUtf8(out);
}
