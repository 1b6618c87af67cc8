#pragma once
// Passwords kept in settings files: AES-256-GCM with a random per-user key stored in the
// user's config folder (mode 0600), written as "qrmenc1:" + Base64(nonce | cipher | tag).

#include <QString>

// Empty text stays empty. Throws std::runtime_error when the key cannot be created.
QString ProtectSecret(const QString& aPlain);
// A value without the tag is taken as the plain password; a tagged value that does not
// decrypt (another user's key, damaged text) gives an empty password.
QString UnprotectSecret(const QString& aStored);
bool IsProtectedSecret(const QString& aStored);
// The key file; $QRM_SECRET_KEY_FILE overrides it (tests).
QString SecretKeyFile();
