/*
 * Registers the three profile classes with the platform and turns the password to and from its
 * enciphered form through FCrypter on each get and set.
 */
#include "qvProfile.h"

QV_IMPLEMENT_CLASS(TqvPersistent, TqvObject)
QV_IMPLEMENT_CLASS(TqvProfilePersistent, TqvPersistent)
QV_IMPLEMENT_CLASS(TqvProfile, TqvProfilePersistent)

std::string TqvProfile::GetPassword() { return FCrypter.Decrypt(DatabaseEncryptedPassword); }

void TqvProfile::SetPassword(const std::string& plain) { DatabaseEncryptedPassword = FCrypter.Encrypt(plain); }
